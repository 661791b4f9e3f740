#include "platform/autoresetevent.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

TEST(AutoResetEvent, KeepsASignalSentBeforeTheWaitAndResets)
{
    platform::AutoResetEvent event;
    event.set();
    event.wait(); // returns at once: the signal was kept

    std::atomic<int> woken{0};
    std::thread waiter([&] {
        event.wait();
        woken = 1;
        event.wait();
        woken = 2;
    });
    event.set();
    while (woken.load() != 1) {
        std::this_thread::yield();
    }
    EXPECT_EQ(woken.load(), 1); // the first signal was consumed: the second wait blocks
    event.set();
    waiter.join();
    EXPECT_EQ(woken.load(), 2);
}
