/*
 * Tests the bounded queue that hands items from one stage's thread to the next. It holds four
 * items: push waits while it is full and returns false once stopped, and consume passes items to
 * its handler in order until stop is called. What is left after a stop stays stored until drain,
 * which also readies the queue for another job.
 */
#include "engine/stagequeue.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

StageItem itemWithKey(std::int32_t key)
{
    StageItem item;
    item.key = key;
    item.image.assign(2, 2, 1, 1, 0);
    return item;
}

// Polls without a time limit, so the condition must become true in the end and may read only
// atomics or other synchronised state.
void waitUntil(const std::function<bool()>& condition)
{
    while (!condition()) {
        std::this_thread::yield();
    }
}

} // namespace

TEST(StageQueue, FullQueueBlocksTheProducerUntilAnItemIsTaken)
{
    StageQueue queue("test");
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(queue.push(itemWithKey(k)));
    }
    std::atomic<bool> pushed{false};
    std::thread producer([&] {
        queue.push(itemWithKey(4));
        pushed = true;
    });
    // Give the producer time to get stuck; it must still be waiting while four items are stored.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pushed.load());
    std::vector<std::int32_t> keys;
    std::thread consumer([&] {
        queue.consume([&](StageItem& item) {
            keys.push_back(item.key);
            // The handler ends its own loop: without this stop, consume would wait for a sixth
            // item and the join below would never return.
            if (keys.size() == 5) {
                queue.stop();
            }
        });
    });
    producer.join();
    consumer.join();
    // Read without a lock, which is fine only after the consumer has been joined.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{0, 1, 2, 3, 4}));
}

TEST(StageQueue, StopReleasesABlockedProducerWithoutStoringItsItem)
{
    StageQueue queue("test");
    for (int k = 0; k < 4; ++k) {
        queue.push(itemWithKey(k));
    }
    // Starts at -1 so that a push that never returned a value cannot pass for a refused one.
    std::atomic<int> result{-1};
    std::thread producer([&] { result = queue.push(itemWithKey(9)) ? 1 : 0; });
    // The stop may come before the producer has reached its wait; push must return false either
    // way, so the test does not depend on timing.
    queue.stop();
    producer.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(queue.size(), 4);
    EXPECT_FALSE(queue.push(itemWithKey(10)));
}

TEST(StageQueue, DrainReleasesWhatIsLeftFromTheReadPositionAndResets)
{
    StageQueue queue("test");
    for (int k = 0; k < 3; ++k) {
        queue.push(itemWithKey(k));
    }
    // Take two items, so that the read position is not slot 0, then stop the consumer.
    int taken = 0;
    queue.consume([&](StageItem&) {
        if (++taken == 2) {
            queue.stop();
        }
    });
    queue.push(itemWithKey(3)); // refused: stopped
    // Three were stored and two taken; the third stays although consume has returned, and the
    // refused one adds nothing.
    EXPECT_EQ(queue.size(), 1);
    EXPECT_EQ(queue.readPosition(), 2);
    queue.drain();
    EXPECT_EQ(queue.size(), 0);
    EXPECT_EQ(queue.readPosition(), 0);
    EXPECT_FALSE(queue.isStopped());

    // Ready for the next job: items flow again from slot 0.
    std::vector<std::int32_t> keys;
    queue.push(itemWithKey(7));
    queue.consume([&](StageItem& item) {
        keys.push_back(item.key);
        queue.stop();
    });
    EXPECT_EQ(keys, std::vector<std::int32_t>{7});
    queue.drain();
}

// The stop may arrive before or during the wait, and consume must return in both cases, or the
// join hangs.
TEST(StageQueue, ConsumerWaitingOnAnEmptyQueueEndsOnStop)
{
    StageQueue queue("test");
    std::atomic<bool> ended{false};
    std::thread consumer([&] {
        queue.consume([](StageItem&) {});
        ended = true;
    });
    queue.stop();
    consumer.join();
    EXPECT_TRUE(ended.load());
    waitUntil([&] { return ended.load(); });
}
