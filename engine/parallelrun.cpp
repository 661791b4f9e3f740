#include "engine/parallelrun.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/assembly.h"
#include "engine/intake.h"
#include "engine/scaling.h"
#include "platform/guarded.h"

namespace {

// A failure in one item fails the job but never the thread that met it.
void runGuarded(JobContext& job, const char* where, const std::function<void()>& operation)
{
    job.setStatus(platform::guarded(where, [&] {
        operation();
        return 0;
    }));
}

class ParallelRun
{
public:
    ParallelRun(JobContext& jobContext, const RenderPlan& renderPlan)
        : job(jobContext), plan(renderPlan), perPage(renderPlan.renderers.size() > 1),
          nextPage(renderPlan.firstPage),
          // Two pages a renderer ahead of the assembly keep every renderer busy while pages of
          // uneven cost finish out of order.
          window(2 * static_cast<std::int64_t>(renderPlan.renderers.size()) + 2)
    {
        if (perPage) {
            sequenceEnd = static_cast<std::int64_t>(plan.lastPage) - plan.firstPage + 1;
        }
    }

    ~ParallelRun()
    {
        if (job.lastPageDone == 0) {
            job.setStatus(1); // left by an exception: the renderers must stop too
        }
        {
            const std::lock_guard lock(mutex);
            over = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    ParallelRun(const ParallelRun&) = delete;
    ParallelRun& operator=(const ParallelRun&) = delete;

    void run()
    {
        for (std::int32_t i = 0; i < plan.poolThreads; ++i) {
            threads.emplace_back([this] { poolThread(); });
        }
        for (DocProcessor* renderer : plan.renderers) {
            threads.emplace_back([this, renderer] {
                if (perPage) {
                    renderPages(*renderer);
                } else {
                    renderRange(*renderer);
                }
            });
        }
        assemble();
    }

private:
    // Waits until the page of this sequence number may be rendered; false once the run is over.
    bool waitForRoom(std::int64_t sequence)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return over || job.stopped() || sequence < assembled + window; });
        return !over && !job.stopped();
    }

    // Hands the items of one delivered page (possibly none) to the pool.
    void publish(std::int64_t sequence, std::vector<StageItem> items)
    {
        {
            const std::lock_guard lock(mutex);
            Slot& slot = slots[sequence];
            slot.pending = items.size();
            slot.items.resize(items.size());
            for (std::size_t i = 0; i < items.size(); ++i) {
                work.emplace(std::pair{sequence, i}, std::move(items[i]));
            }
        }
        changed.notify_all();
    }

    PageSink collectingSink(std::vector<StageItem>& items)
    {
        return [this, &items](std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel) {
            runGuarded(job, "page intake", [&] {
                for (StageItem& item :
                     intake(job.settings, page, pixels, width, height, rowStride, bytesPerPixel)) {
                    items.push_back(std::move(item));
                }
            });
            return job.currentStatus();
        };
    }

    // One of several renderers: whole pages from the shared counter, each a sequence number of
    // its own (its distance from the first page), delivered or not.
    void renderPages(DocProcessor& renderer)
    {
        for (;;) {
            const std::int32_t page = nextPage.fetch_add(1);
            if (page > plan.lastPage) {
                return;
            }
            const std::int64_t sequence = static_cast<std::int64_t>(page) - plan.firstPage;
            if (!waitForRoom(sequence)) {
                return;
            }
            std::vector<StageItem> items;
            const PageSink sink = collectingSink(items);
            job.setStatus(platform::guarded("render worker",
                                            [&] { return renderer.render(page, page, sink); }));
            publish(sequence, std::move(items));
            if (job.stopped()) {
                return;
            }
        }
    }

    // The only renderer: the job's range in one call, each delivered page the next sequence
    // number. The number of sequences is known when the call returns.
    void renderRange(DocProcessor& renderer)
    {
        std::int64_t sequence = 0;
        const PageSink sink = [this, &sequence](std::int32_t page,
                                                const unsigned char* pixels,
                                                std::int32_t width,
                                                std::int32_t height,
                                                std::int32_t rowStride,
                                                std::int32_t bytesPerPixel) {
            if (!waitForRoom(sequence)) {
                return job.currentStatus();
            }
            std::vector<StageItem> items;
            collectingSink(items)(page, pixels, width, height, rowStride, bytesPerPixel);
            publish(sequence++, std::move(items));
            return job.currentStatus();
        };
        job.setStatus(platform::guarded(
            "render thread", [&] { return renderer.render(plan.firstPage, plan.lastPage, sink); }));
        {
            const std::lock_guard lock(mutex);
            sequenceEnd = sequence;
        }
        changed.notify_all();
    }

    // Stage 1 and stage 2 of any item, the earliest page first; the items of a stopped job are
    // released instead.
    void poolThread()
    {
        for (;;) {
            std::pair<std::int64_t, std::size_t> place;
            StageItem item;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return over || !work.empty(); });
                if (over) {
                    return;
                }
                auto first = work.begin();
                place = first->first;
                item = std::move(first->second);
                work.erase(first);
            }
            if (job.stopped()) {
                item = StageItem{};
            } else {
                runGuarded(
                    job, "stages", [&] { item = stage2(job, stage1(job, std::move(item))); });
            }
            {
                const std::lock_guard lock(mutex);
                Slot& slot = slots[place.first];
                slot.items[place.second] = std::move(item);
                --slot.pending;
            }
            changed.notify_all();
        }
    }

    // On the calling thread: each page's items in key order, as soon as all of them are fitted,
    // until the job is finished.
    void assemble()
    {
        for (;;) {
            std::vector<StageItem> items;
            {
                std::unique_lock lock(mutex);
                const auto ready = [&] {
                    const auto slot = slots.find(assembled);
                    return slot != slots.end() && slot->second.pending == 0;
                };
                const auto ended = [&] { return sequenceEnd >= 0 && assembled >= sequenceEnd; };
                changed.wait(lock, [&] { return job.stopped() || ended() || ready(); });
                if (job.stopped() || !ready()) {
                    break;
                }
                const auto slot = slots.find(assembled);
                items = std::move(slot->second.items);
                slots.erase(slot);
                ++assembled;
            }
            changed.notify_all(); // a renderer may wait for room
            for (StageItem& item : items) {
                const std::int32_t key = item.key;
                runGuarded(job, "stage 3", [&] { stage3(job, std::move(item)); });
                StageItem assembledItem;
                assembledItem.key = key;
                if (finishIfDone(job, assembledItem)) {
                    return;
                }
            }
        }
        StageItem marker;
        marker.endOfRender = true;
        finishIfDone(job, marker);
    }

    // The items of one delivered page: fitted as the pool finishes them, assembled when none
    // is pending.
    struct Slot
    {
        std::size_t pending = 0;
        std::vector<StageItem> items;
    };

    JobContext& job;
    const RenderPlan& plan;
    const bool perPage;
    std::atomic<std::int32_t> nextPage;
    const std::int64_t window;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, Slot> slots;                             // published, not yet assembled
    std::map<std::pair<std::int64_t, std::size_t>, StageItem> work; // for the pool
    std::int64_t assembled = 0;    // the sequence number the assembly waits for
    std::int64_t sequenceEnd = -1; // known when every page is published
    bool over = false;
    std::vector<std::thread> threads; // last: joined by the destructor before the rest goes
};

} // namespace

void runParallel(JobContext& job, const RenderPlan& plan)
{
    ParallelRun run(job, plan);
    run.run();
}
