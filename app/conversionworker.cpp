/*
 * Runs posted jobs one at a time on a thread of its own. post() and takeWaiting() change the deque
 * under the mutex, and run() takes a request off its front before starting it, so a running job
 * can no longer be taken back.
 */
#include "app/conversionworker.h"

#include <utility>

#include "engine/jobrunner.h"
#include "platform/guarded.h"

ConversionWorker::ConversionWorker(JobStarted started, JobFinished finished, PageHook hook)
    : jobStarted(std::move(started)), jobFinished(std::move(finished)), pageHook(std::move(hook)),
      thread([this] {
          platform::guarded("conversion worker", [this] {
              run();
              return 0;
          });
      })
{
}

ConversionWorker::~ConversionWorker()
{
    std::deque<ConversionRequest> dropped;
    {
        const std::lock_guard lock(mutex);
        stopping = true;
        // Swapped out so that the processors are destroyed after the join and outside the lock.
        dropped.swap(requests);
    }
    wake.notify_all();
    thread.join();
}

void ConversionWorker::post(ConversionRequest request)
{
    {
        const std::lock_guard lock(mutex);
        requests.push_back(std::move(request));
    }
    wake.notify_all();
}

std::deque<ConversionRequest> ConversionWorker::takeWaiting()
{
    std::deque<ConversionRequest> waiting;
    const std::lock_guard lock(mutex);
    waiting.swap(requests);
    return waiting;
}

void ConversionWorker::run()
{
    for (;;) {
        ConversionRequest request;
        {
            std::unique_lock lock(mutex);
            wake.wait(lock, [this] { return stopping || !requests.empty(); });
            // Tested before the deque, so a stop wins over requests that still wait.
            if (stopping) {
                return;
            }
            request = std::move(requests.front());
            requests.pop_front();
        }
        // The lock is released by now, so post() does not wait for a job.
        jobStarted(request.settings);
        const std::int32_t status = platform::guarded("conversion job", [&] {
            return runConversionJob(*request.processor, request.settings, pageHook);
        });
        // The processor is destroyed before the end is reported.
        request.processor.reset();
        jobFinished(status, request.settings);
    }
}
