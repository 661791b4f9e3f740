/*
 * Passes items through a ring of slots whose indexes, count and stop flag share one mutex. One
 * condition variable serves both the full and the empty wait. After stop(), drain() must wait
 * until both threads have left push and consume, since it clears the flag they return on.
 */
#include "engine/stagequeue.h"

#include <utility>

bool StageQueue::push(StageItem item)
{
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return stopped || count < capacity; });
    if (stopped) {
        return false; // the item's image goes with it
    }
    slots[writeIndex] = std::move(item);
    // With four slots, index 3 wraps to 0.
    writeIndex = (writeIndex + 1) % capacity;
    ++count;
    lock.unlock();
    changed.notify_all();
    return true;
}

void StageQueue::consume(const std::function<void(StageItem&)>& operation)
{
    for (;;) {
        StageItem item;
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [this] { return stopped || count > 0; });
            if (stopped) {
                return;
            }
            item = std::move(slots[readIndex]);
            // A move only copies the key and the end marker, so the slot is reset.
            slots[readIndex] = StageItem{};
            readIndex = (readIndex + 1) % capacity;
            --count;
        }
        changed.notify_all();
        operation(item);
    }
}

void StageQueue::stop()
{
    {
        // Without the lock, a waiter between its test and its sleep could miss the wake-up.
        const std::lock_guard lock(mutex);
        stopped = true;
    }
    changed.notify_all();
}

void StageQueue::drain()
{
    const std::lock_guard lock(mutex);
    for (std::int32_t i = 0; i < count; ++i) {
        // With readIndex 3 and count 2, this empties slots 3 and 0.
        slots[(readIndex + i) % capacity] = StageItem{};
    }
    writeIndex = 0;
    readIndex = 0;
    count = 0;
    stopped = false;
}

// A snapshot, possibly outdated on return.
std::int32_t StageQueue::size()
{
    const std::lock_guard lock(mutex);
    return count;
}

bool StageQueue::isStopped()
{
    const std::lock_guard lock(mutex);
    return stopped;
}

std::int32_t StageQueue::readPosition()
{
    const std::lock_guard lock(mutex);
    return readIndex;
}
