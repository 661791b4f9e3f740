#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "input/docprocessor.h"
#include "settings/conversionsettings.h"
#include "settings/jobcontext.h"

// One conversion waiting for the worker: the processor made for settings.inputPath and the job's
// own copy of the settings, both owned by the request until its job has ended.
struct ConversionRequest
{
    std::unique_ptr<DocProcessor> processor;
    ConversionSettings settings;
};

// The one thread that runs conversion jobs, in the order they were posted. The callbacks run on
// the worker thread (the page hook on the job's assembling thread) and must copy what they keep.
class ConversionWorker
{
public:
    using JobStarted = std::function<void(const ConversionSettings& settings)>;
    using JobFinished =
        std::function<void(std::int32_t status, const ConversionSettings& settings)>;

    ConversionWorker(JobStarted jobStarted, JobFinished jobFinished, PageHook pageHook);
    // Drops the requests still waiting and joins the thread, so it waits for a running job to end:
    // the owner first makes the page hook cancel.
    ~ConversionWorker();
    ConversionWorker(const ConversionWorker&) = delete;
    ConversionWorker& operator=(const ConversionWorker&) = delete;

    // Queues a job; never blocks and never refuses. Any thread.
    void post(ConversionRequest request);
    // Takes back the requests that wait, the running job left alone; the caller releases them.
    // Any thread.
    std::deque<ConversionRequest> takeWaiting();

private:
    void run();

    JobStarted jobStarted;
    JobFinished jobFinished;
    PageHook pageHook;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ConversionRequest> requests;
    bool stopping = false;
    std::thread thread; // last: starts once everything it uses exists
};
