#pragma once

#include <cstdint>
#include <mutex>

#include "settings/jobcontext.h"

// The program-wide job state, in one place: which job is running (for a cancel from another
// thread or a signal handler) and whether a conversion holds the state (a preview then waits).
// An ActiveJob owns it for one job; its destructor leaves no job marked as running, however the
// job ended.
class ActiveJob
{
public:
    enum class Kind
    {
        conversion, // waits until the state is free
        preview,    // takes the state only when it is free: see held()
    };
    ActiveJob(JobContext& job, Kind kind);
    ~ActiveJob();
    ActiveJob(const ActiveJob&) = delete;
    ActiveJob& operator=(const ActiveJob&) = delete;

    // False when a preview found a conversion holding the state: the job must not run.
    bool held() const { return lock.owns_lock(); }

private:
    std::unique_lock<std::mutex> lock;
    bool conversion;
};

// runPreviewJob's answer while a conversion holds the program-wide job state.
inline constexpr std::int32_t jobStateBusy = 3;

// Whether a conversion job is running now. Any thread.
bool conversionJobRunning();

// Cancels the running job, if any: its status becomes 2 unless it has already ended with another
// status; the stages and the renderers stop at their next check. Any thread, and
// async-signal-safe (it touches lock-free atomics only).
void cancelRunningJob() noexcept;
