/*
 * The flag, not the notification, carries the signal, so several set() calls before a wait()
 * release it only once.
 */
#include "platform/autoresetevent.h"

namespace platform {

void AutoResetEvent::set()
{
    {
        const std::lock_guard lock(mutex);
        signalled = true;
    }
    changed.notify_one();
}

void AutoResetEvent::wait()
{
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping and after each wakeup, so an earlier set() returns
    // at once and a spurious wakeup does not.
    changed.wait(lock, [this] { return signalled; });
    signalled = false;
}

} // namespace platform
