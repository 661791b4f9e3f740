#include "engine/parallelrun.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/assembly.h"
#include "engine/intake.h"
#include "engine/pageoutput.h"
#include "engine/scaling.h"
#include "engine/textlayer.h"
#include "platform/guarded.h"

namespace {

class ParallelRun
{
public:
    ParallelRun(JobContext& jobContext, const RenderPlan& renderPlan)
        : job(jobContext), plan(renderPlan),
          perPage(static_cast<bool>(renderPlan.openAnother) && renderPlan.renderers > 1),
          nextPage(renderPlan.firstPage),
          pageIntake(jobContext,
                     perPage
                         ? static_cast<std::int64_t>(renderPlan.lastPage) - renderPlan.firstPage + 1
                         : -1),
          // One renderer renders the next page while the pool works on the last; several fill
          // the pool. A page held by the intake until the pages after it come needs room for
          // those too.
          window(pagesInFlightFor(perPage ? renderPlan.poolThreads : 1) + pageIntake.lookahead())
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
        if (perPage) {
            threads.emplace_back([this] { renderPages(*plan.renderer); });
            for (std::int32_t i = 1; i < plan.renderers; ++i) {
                threads.emplace_back([this] {
                    std::unique_ptr<DocProcessor> another;
                    if (!job.stopped()) {
                        job.guard("render worker", [&] { another = plan.openAnother(); });
                    }
                    if (another) {
                        renderPages(*another);
                    }
                    // Released here, beside the others, as soon as it has rendered its last page.
                });
            }
        } else {
            threads.emplace_back([this] { renderRange(*plan.renderer); });
        }
        assemble();
    }

private:
    // Hands the pages the assembly finished to the pool, which turns them into pictures and
    // hands those on in the order submitted. The assembly waits while the pool has enough.
    void submit(std::vector<FinishedPage> pages)
    {
        const auto room = static_cast<std::int32_t>(plan.poolThreads + 1);
        for (FinishedPage& page : pages) {
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return job.stopped() || submitted - delivered < room; });
                if (job.stopped()) {
                    return; // nothing is handed on after a stop: the rest is released
                }
                finished.emplace(submitted, std::move(page));
                ++submitted;
            }
            changed.notify_all();
        }
    }

    // Returns once every page submitted has been handed on (or dropped after a stop).
    void drain()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return delivered == submitted && !delivering; });
    }

    // The finish step: the last pages go the way of the others, and the outputter is finished
    // once every page is with it.
    std::int32_t finish()
    {
        submit(assembleLastPages(job));
        drain();
        return finishOutput(job);
    }

    // Waits until the page of this sequence number may be rendered; false once the run is over.
    bool waitForRoom(std::int64_t sequence)
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return over || job.stopped() || sequence < assembled + window; });
        return !over && !job.stopped();
    }

    // Hands the items of the pages the intake finished (possibly none each) to the pool.
    void publish(std::vector<PageIntake::Ready> ready)
    {
        if (ready.empty()) {
            return;
        }
        {
            const std::lock_guard lock(mutex);
            for (PageIntake::Ready& page : ready) {
                Slot& slot = slots[page.sequence];
                slot.pending = page.items.size();
                slot.items.resize(page.items.size());
                for (std::size_t i = 0; i < page.items.size(); ++i) {
                    work.emplace(std::pair{page.sequence, i}, std::move(page.items[i]));
                }
            }
        }
        changed.notify_all();
    }

    // Runs the intake on a rendered page (or, without pixels, a sequence that gave none): on a
    // pool thread that waits for work, so that the renderer goes on to its next page, else on
    // the renderer's own thread, as a copy of the page would only wait for the busy pool. A copy
    // handed on keeps the pixels, rows packed, and the words the renderer read: both are the
    // renderer's again after the call.
    void handOff(std::int64_t sequence,
                 std::int32_t page,
                 const unsigned char* pixels,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rowStride,
                 std::int32_t bytesPerPixel,
                 const std::vector<SourceWord>* words)
    {
        bool poolWaits = false;
        {
            const std::lock_guard lock(mutex);
            poolWaits = idle > static_cast<std::int32_t>(deliveries.size());
        }
        if (!poolWaits) {
            publish(
                pixels != nullptr
                    ? pageIntake.deliver(
                          sequence, page, pixels, width, height, rowStride, bytesPerPixel, words)
                    : pageIntake.skip(sequence));
            return;
        }
        Delivery delivery;
        delivery.page = page;
        delivery.given = pixels != nullptr;
        delivery.width = width;
        delivery.height = height;
        delivery.bytesPerPixel = bytesPerPixel;
        // A raster without samples reaches the intake as it came, which gives it no items.
        if (pixels != nullptr && width > 0 && height > 0 && bytesPerPixel > 0) {
            const auto rowBytes = static_cast<std::size_t>(width) * bytesPerPixel;
            delivery.pixels.resize(rowBytes * static_cast<std::size_t>(height));
            for (std::int32_t y = 0; y < height; ++y) {
                std::memcpy(delivery.pixels.data() + rowBytes * static_cast<std::size_t>(y),
                            pixels + static_cast<std::ptrdiff_t>(y) * rowStride,
                            rowBytes);
            }
            if (words != nullptr) {
                delivery.hasWords = true;
                delivery.words = *words;
            }
        }
        {
            const std::lock_guard lock(mutex);
            deliveries.emplace(sequence, std::move(delivery));
        }
        changed.notify_all();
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
            bool given = false;
            const PageSink sink = [&](std::int32_t delivery,
                                      const unsigned char* pixels,
                                      std::int32_t width,
                                      std::int32_t height,
                                      std::int32_t rowStride,
                                      std::int32_t bytesPerPixel) {
                if (!given) {
                    given = true;
                    handOff(sequence,
                            delivery,
                            pixels,
                            width,
                            height,
                            rowStride,
                            bytesPerPixel,
                            &renderer.pageWords);
                }
                return job.currentStatus();
            };
            job.setStatus(platform::guarded("render worker",
                                            [&] { return renderer.render(page, page, sink); }));
            if (!given) {
                handOff(sequence, 0, nullptr, 0, 0, 0, 0, nullptr);
            }
            if (job.stopped()) {
                return;
            }
        }
    }

    // The only renderer: the job's range in one call, each delivered page the next sequence
    // number. The number of sequences is known when the call returns, and the intake is
    // finished once the pool has taken in every page delivered.
    void renderRange(DocProcessor& renderer)
    {
        std::int64_t sequence = 0;
        const PageSink sink = [this, &sequence, &renderer](std::int32_t page,
                                                           const unsigned char* pixels,
                                                           std::int32_t width,
                                                           std::int32_t height,
                                                           std::int32_t rowStride,
                                                           std::int32_t bytesPerPixel) {
            if (!waitForRoom(sequence)) {
                return job.currentStatus();
            }
            handOff(sequence++,
                    page,
                    pixels,
                    width,
                    height,
                    rowStride,
                    bytesPerPixel,
                    &renderer.pageWords);
            return job.currentStatus();
        };
        job.setStatus(platform::guarded(
            "render thread", [&] { return renderer.render(plan.firstPage, plan.lastPage, sink); }));
        {
            std::unique_lock lock(mutex);
            changed.wait(
                lock, [&] { return over || job.stopped() || (deliveries.empty() && taking == 0); });
        }
        publish(pageIntake.finish());
        {
            const std::lock_guard lock(mutex);
            sequenceEnd = sequence;
        }
        changed.notify_all();
    }

    // The intake of one handed-off page, on a pool thread. Called with the lock held, and
    // returns with it held.
    void take(std::unique_lock<std::mutex>& lock)
    {
        auto first = deliveries.begin();
        const std::int64_t sequence = first->first;
        Delivery delivery = std::move(first->second);
        deliveries.erase(first);
        ++taking;
        lock.unlock();
        std::vector<PageIntake::Ready> ready;
        if (!job.stopped()) {
            if (delivery.given) {
                ready = pageIntake.deliver(sequence,
                                           delivery.page,
                                           std::move(delivery.pixels),
                                           delivery.width,
                                           delivery.height,
                                           delivery.bytesPerPixel,
                                           delivery.hasWords ? &delivery.words : nullptr);
            } else {
                ready = pageIntake.skip(sequence);
            }
        }
        delivery = Delivery{}; // the raster goes before the next is taken
        publish(std::move(ready));
        lock.lock();
        --taking;
        changed.notify_all();
    }

    // Turns one finished page into its picture, then hands on every picture that is next in
    // order. Called with the lock held, and returns with it held.
    void encode(std::unique_lock<std::mutex>& lock)
    {
        auto first = finished.begin();
        const std::int32_t order = first->first;
        EncodedOutput output{std::move(first->second), {}};
        finished.erase(first);
        ++encoding;
        lock.unlock();
        FinishedPage& page = output.page;
        output.encoded.status = platform::guarded("page output", [&] {
            rotateWords(page.words, page.image.width(), page.image.height(), job.settings.rotation);
            rotatePage(page.image, job.settings.rotation);
            // The thumbnail comes from the job's first page, as on one thread.
            output.encoded = encodePage(job.settings,
                                        page.image,
                                        page.outputPageNumber,
                                        page.outputPageNumber == 0,
                                        job.outputter != nullptr);
            output.encoded.words = std::move(page.words);
            return output.encoded.status;
        });
        page.image.assign();
        lock.lock();
        --encoding;
        changed.notify_all(); // another page may be encoded now
        encoded.emplace(order, std::move(output));
        // One thread at a time hands pictures on, in their order; the others leave it theirs.
        if (delivering) {
            return;
        }
        delivering = true;
        for (auto next = encoded.find(delivered); next != encoded.end();
             next = encoded.find(delivered)) {
            EncodedOutput ready = std::move(next->second);
            encoded.erase(next);
            lock.unlock();
            if (!job.stopped()) {
                job.setStatus(platform::guarded("page output", [&] {
                    deliverPage(job,
                                ready.encoded,
                                ready.page.sourcePage,
                                ready.page.outputPageNumber,
                                ready.page.label);
                    return 0;
                }));
            }
            lock.lock();
            ++delivered;
        }
        delivering = false;
        changed.notify_all();
    }

    // Finished pages first, then the intake of a page or stage 1 and stage 2 of an item,
    // whichever belongs to the earliest page (an item before the intake of its own page's
    // sequence); the items of a stopped job are released instead.
    void poolThread()
    {
        for (;;) {
            std::pair<std::int64_t, std::size_t> place;
            StageItem item;
            {
                std::unique_lock lock(mutex);
                const auto any = [&] {
                    return over || !work.empty() || !deliveries.empty() ||
                           (!finished.empty() && encoding < maxEncoders);
                };
                if (!any()) {
                    ++idle;
                    changed.wait(lock, any);
                    --idle;
                }
                if (over) {
                    return;
                }
                if (!finished.empty() && encoding < maxEncoders) {
                    encode(lock);
                    continue;
                }
                if (!deliveries.empty() &&
                    (work.empty() || deliveries.begin()->first < work.begin()->first.first)) {
                    take(lock);
                    continue;
                }
                auto first = work.begin();
                place = first->first;
                item = std::move(first->second);
                work.erase(first);
            }
            if (job.stopped()) {
                item = StageItem{};
            } else {
                job.guard("stages", [&] { item = stage2(job, stage1(job, std::move(item))); });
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
    // until the job is finished; the pages assembled go to the pool.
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
                std::vector<FinishedPage> pages;
                job.guard("stage 3", [&] { pages = assemblePages(job, std::move(item)); });
                submit(std::move(pages));
                StageItem assembledItem;
                assembledItem.key = key;
                if (finishIfDone(job, assembledItem, finishStep)) {
                    return;
                }
            }
        }
        StageItem marker;
        marker.endOfRender = true;
        finishIfDone(job, marker, finishStep);
    }

    // The items of one delivered page: fitted as the pool finishes them, assembled when none
    // is pending.
    struct Slot
    {
        std::size_t pending = 0;
        std::vector<StageItem> items;
    };
    // A rendered page on its way from its renderer to the intake.
    struct Delivery
    {
        std::int32_t page = 0;
        bool given = false;                // false: the sequence gave no page
        std::vector<unsigned char> pixels; // rows packed
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t bytesPerPixel = 1;
        bool hasWords = false;
        std::vector<SourceWord> words;
    };
    // A finished page turned into its picture, waiting for its turn to go to the outputter.
    struct EncodedOutput
    {
        FinishedPage page; // its image released once encoded
        EncodedPage encoded;
    };

    JobContext& job;
    const RenderPlan& plan;
    const bool perPage;
    std::atomic<std::int32_t> nextPage;
    PageIntake pageIntake;
    const std::int64_t window;
    // A page takes four bytes a pixel while GD encodes it: large screens are encoded a few at a
    // time, small pages on every pool thread.
    const std::int32_t maxEncoders =
        std::clamp(static_cast<std::int32_t>(
                       64.0e6 / (4.0 * std::max(job.settings.pageWidth, 1) *
                                 static_cast<double>(std::max(job.settings.pageHeight, 1)))),
                   2,
                   std::max(plan.poolThreads, 2));
    const FinishStep finishStep = [this](JobContext& /*job*/) { return finish(); };

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::int64_t, Slot> slots;                             // published, not yet assembled
    std::map<std::int64_t, Delivery> deliveries;                    // rendered, for the intake
    std::int32_t taking = 0;                                        // deliveries in the intake
    std::int32_t idle = 0;                                          // pool threads waiting for work
    std::int32_t encoding = 0;                                      // pages being encoded
    std::map<std::pair<std::int64_t, std::size_t>, StageItem> work; // for the pool
    // Keyed by the order submitted, not the page number: a failed assembly may leave a number out.
    std::map<std::int32_t, FinishedPage> finished; // to encode
    std::map<std::int32_t, EncodedOutput> encoded; // to hand on
    std::int32_t submitted = 0;
    std::int32_t delivered = 0; // the order of the next page to hand on
    bool delivering = false;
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
