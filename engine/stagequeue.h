#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <CImg.h>

#include "engine/pageflow.h"
#include "output/docoutputter.h"

// A work item: its key (see pieceKey: source page and piece, in reading order) and the page image
// it owns. The end-of-render marker carries no image and tells the stages that the render thread
// has returned.
// The part of its source page an item shows, as fractions of the rendered page's width and height
// (0 at the left and top). The stages scale an image uniformly, so its rows map linearly onto top
// .. bottom: that is how a table-of-contents destination finds the output page that shows it.
struct SourceRegion
{
    float left = 0.0f;
    float top = 0.0f;
    float right = 1.0f;
    float bottom = 1.0f;
};

struct StageItem
{
    std::int32_t key = 0;
    cimg_library::CImg<unsigned char> image;
    bool endOfRender = false;
    SourceRegion region;
    ReflowWork reflow;             // a page to reflow: active, with its model and then its flow
    std::vector<PlacedWord> words; // the document's words on image, in reading order
};

// A bounded first-in first-out queue of four items between exactly one producer and one consumer
// thread. Four slots keep the next stage busy while few page images are held.
class StageQueue
{
public:
    explicit StageQueue(std::string queueName) : name(std::move(queueName)) {}

    // Stores the item, waiting while the queue is full. Returns false (the item is released)
    // when the queue is or becomes stopped.
    bool push(StageItem item);
    // Applies operation to each item taken, outside the lock, until the queue is stopped; items
    // still stored then are left for drain().
    void consume(const std::function<void(StageItem&)>& operation);
    // Makes push and consume return at their next check; wakes both sides.
    void stop();
    // Releases the stored items and makes the queue empty and not stopped, ready for the next job.
    void drain();

    // For tests and diagnostics.
    std::int32_t size();
    bool isStopped();
    std::int32_t readPosition();

    static constexpr std::int32_t capacity = 4;
    const std::string name;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::int32_t writeIndex = 0;
    std::int32_t readIndex = 0;
    std::int32_t count = 0;
    bool stopped = false;
    StageItem slots[capacity];
};
