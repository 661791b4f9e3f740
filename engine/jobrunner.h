#pragma once

#include <atomic>
#include <cstdint>

#include "input/docprocessor.h"
#include "platform/autoresetevent.h"
#include "settings/jobcontext.h"

// The program-wide state of the running job. currentJob and currentProcessor are set before the
// job's threads start and cleared after they are joined; null between jobs.
extern JobContext* currentJob;
extern DocProcessor* currentProcessor;
// 0 while all is well, 1 after an error, 2 after a cancel. Once non-zero it stays so for the job.
extern std::atomic<std::int32_t> jobStatus;
// Signalled by the assembling stage once the job's finish step has run.
extern platform::AutoResetEvent jobDoneEvent;

// runPreviewJob's answer while a conversion holds the program-wide job state.
inline constexpr std::int32_t jobStateBusy = 3;

// Records a job status: the first non-zero status of a job is kept, a zero never replaces it.
void setJobStatus(std::int32_t status);

// Runs one conversion on the calling thread with the render thread and three stage threads and
// returns the job's status (0, 1 or 2, or an outputter's failure code). The processor was made for
// settings.inputPath; both stay the caller's. pageHook follows each written page (progress,
// cancel); it runs on the assembling thread. Jobs in one process run one after the other.
std::int32_t runConversionJob(DocProcessor& processor,
                              const ConversionSettings& settings,
                              PageHook pageHook = {});

// The single-threaded variant for the preview: renders settings' page range on the calling
// thread and runs every stage item by item; no outputter. Returns jobStateBusy at once, without
// rendering, while a conversion job runs.
std::int32_t
runPreviewJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook);

// Whether a conversion job is running now.
bool conversionJobRunning();
