#pragma once

#include <condition_variable>
#include <mutex>

namespace platform {

// An event that wakes one waiter and then resets itself; a set() with nobody waiting is kept
// until the next wait(), so a signal sent before the wait is never lost.
class AutoResetEvent
{
public:
    void set();
    void wait();

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool signalled = false;
};

} // namespace platform
