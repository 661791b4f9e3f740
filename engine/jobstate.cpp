#include "engine/jobstate.h"

#include <atomic>
#include <thread>

namespace {

std::mutex jobStateMutex;
std::atomic<bool> conversionRunning{false};
std::atomic<JobContext*> runningJob{nullptr};
// Cancels between reading runningJob and writing the job's status: the job must outlive them.
std::atomic<std::int32_t> cancelsInFlight{0};

static_assert(std::atomic<JobContext*>::is_always_lock_free);
static_assert(std::atomic<std::int32_t>::is_always_lock_free);

} // namespace

ActiveJob::ActiveJob(JobContext& job, Kind kind)
    : lock(jobStateMutex, std::defer_lock), conversion(kind == Kind::conversion)
{
    if (conversion) {
        lock.lock();
    } else if (!lock.try_lock()) {
        return;
    }
    runningJob.store(&job);
    if (conversion) {
        conversionRunning.store(true);
    }
}

ActiveJob::~ActiveJob()
{
    if (!lock.owns_lock()) {
        return;
    }
    runningJob.store(nullptr);
    // A cancel that read the job before it was cleared finishes within a few instructions.
    while (cancelsInFlight.load() != 0) {
        std::this_thread::yield();
    }
    if (conversion) {
        conversionRunning.store(false);
    }
}

bool conversionJobRunning()
{
    return conversionRunning.load();
}

void cancelRunningJob() noexcept
{
    cancelsInFlight.fetch_add(1);
    if (JobContext* job = runningJob.load()) {
        job->setStatus(2);
    }
    cancelsInFlight.fetch_sub(1);
}
