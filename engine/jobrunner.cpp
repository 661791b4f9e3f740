#include "engine/jobrunner.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/assembly.h"
#include "engine/intake.h"
#include "engine/ocr.h"
#include "engine/pagegeometry.h"
#include "engine/pageoutput.h"
#include "engine/parallelrun.h"
#include "engine/scaling.h"
#include "engine/stagequeue.h"
#include "platform/autoresetevent.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/memory.h"
#include "platform/pendingfile.h"
#include "settings/settingsvalidation.h"

namespace {

// The sink of a document rendered on one thread: each page, with the words its processor read,
// goes to the intake in delivery order, and what that makes ready goes to take. It answers with
// the job's status.
PageSink intakeSink(JobContext& job,
                    PageIntake& intake,
                    const DocProcessor& processor,
                    std::int64_t& sequence,
                    std::function<void(std::vector<PageIntake::Ready>)> take)
{
    return
        [&job, &intake, &processor, &sequence, take = std::move(take)](std::int32_t page,
                                                                       const unsigned char* pixels,
                                                                       std::int32_t width,
                                                                       std::int32_t height,
                                                                       std::int32_t rowStride,
                                                                       std::int32_t bytesPerPixel) {
            take(intake.deliver(sequence++,
                                page,
                                pixels,
                                width,
                                height,
                                rowStride,
                                bytesPerPixel,
                                &processor.pageWords));
            return job.currentStatus();
        };
}

// Shows the processor the job's status for as long as the job runs, so that work inside one page
// can stop at a cancel or a failure.
class AttachedProcessor
{
public:
    AttachedProcessor(DocProcessor& processor, const JobContext& job) : attached(processor)
    {
        // The processor gets a pointer, not a copy, so it sees status changes made on other
        // threads. The job therefore has to outlive this object.
        attached.runningJobStatus = &job.status;
    }
    ~AttachedProcessor() { attached.runningJobStatus = nullptr; }
    AttachedProcessor(const AttachedProcessor&) = delete;
    AttachedProcessor& operator=(const AttachedProcessor&) = delete;

private:
    DocProcessor& attached;
};

// The queues and the done signal of one conversion, with the threads that use them. The
// destructor stops the queues and joins every thread started, however the job ended.
class Pipeline
{
public:
    Pipeline(JobContext& jobContext, DocProcessor& document) : job(jobContext), processor(document)
    {
    }
    ~Pipeline()
    {
        if (job.lastPageDone == 0) {
            job.setStatus(1); // left by an exception: the renderer must stop too
        }
        // Stopping comes before joining: a stage thread may be waiting in consume for an item that
        // will not come, and join would then block for ever.
        for (StageQueue* queue : {&process1Fifo, &process2Fifo, &finishUpFifo}) {
            queue->stop();
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
    }
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Kept out of the constructor on purpose of cleanup: if creating a later thread throws here,
    // the object is already complete, so its destructor runs and joins the threads started before.
    void start()
    {
        threads.emplace_back([this] { renderThread(); });
        threads.emplace_back(
            [this] { stageThread(process1Fifo, process2Fifo, "stage 1", &stage1); });
        threads.emplace_back(
            [this] { stageThread(process2Fifo, finishUpFifo, "stage 2", &stage2); });
        threads.emplace_back([this] { finishUpFifo.consume([this](StageItem& i) { stage3(i); }); });
    }
    void waitUntilDone() { jobDoneEvent.wait(); }

private:
    void renderThread()
    {
        PageIntake pageIntake(job, -1);
        std::int64_t sequence = 0;
        const auto push = [this](std::vector<PageIntake::Ready> ready) {
            for (PageIntake::Ready& page : ready) {
                for (StageItem& item : page.items) {
                    process1Fifo.push(std::move(item));
                }
            }
        };
        const PageSink sink = intakeSink(job, pageIntake, processor, sequence, push);
        job.setStatus(platform::guarded("render thread", [&] {
            return processor.render(job.settings.firstPage, job.settings.lastPage, sink);
        }));
        push(pageIntake.finish());
        StageItem marker;
        marker.endOfRender = true;
        process1Fifo.push(std::move(marker));
    }

    // The loop shared by the first two stages. The operation's result replaces the item and moves
    // on; the end marker skips the operation but is still forwarded.
    void stageThread(StageQueue& input,
                     StageQueue& output,
                     const char* where,
                     StageItem (*operation)(JobContext&, StageItem))
    {
        input.consume([&](StageItem& item) {
            if (!item.endOfRender && !job.stopped()) {
                // If the operation throws, guard fails the job and the item, perhaps already
                // emptied by the move, is still pushed. The next stage then finds the job stopped
                // and drops it.
                job.guard(where, [&] { item = operation(job, std::move(item)); });
            } else if (!item.endOfRender) {
                // A failed or cancelled job drops its remaining items; the marker still travels.
                item = StageItem{};
                return;
            }
            output.push(std::move(item));
        });
    }

    void stage3(StageItem& item)
    {
        if (job.lastPageDone != 0) {
            return; // the job is finished: its remaining items are released
        }
        if (!item.endOfRender) {
            // One thread: the pages are turned into pictures where they were assembled.
            std::vector<FinishedPage> pages;
            job.guard("stage 3", [&] { pages = assemblePages(job, std::move(item)); });
            job.guard("page output", [&] { emitPages(job, std::move(pages)); });
        }
        if (finishIfDone(job, item)) {
            jobDoneEvent.set();
        }
    }

    JobContext& job;
    DocProcessor& processor;
    StageQueue process1Fifo{"process1Fifo"};
    StageQueue process2Fifo{"process2Fifo"};
    StageQueue finishUpFifo{"finishUpFifo"};
    platform::AutoResetEvent jobDoneEvent;
    std::vector<std::thread> threads; // last: joined before the queues go
};

// Checks the output before any thread starts; 0 or 1 (reported).
std::int32_t checkOutput(const JobContext& job)
{
    const std::u16string& out = job.settings.outputPath;
    if (refuseOutputPath(job.settings.inputPath, out) != 0) {
        return 1;
    }
    if (!job.outputter) {
        return refuseUnknownOutputFormat(out);
    }
    const std::string problem = platform::outputProblem(platform::toUtf8(out));
    if (!problem.empty()) {
        return reportError(u"Cannot write %s: %hs\n", out.c_str(), problem.c_str());
    }
    return 0;
}

// Checks the files and the settings before anything is rendered; 0 or 1 (reported).
std::int32_t checkJob(const JobContext& job)
{
    if (job.writeOutput) {
        if (const std::int32_t status = checkOutput(job); status != 0) {
            return status;
        }
    }
    const std::u16string& in = job.settings.inputPath;
    // A folder of pictures was listed by its processor; its pictures are checked as they come.
    std::error_code noFolder;
    if (!platform::canReadFile(platform::toUtf8(in)) &&
        !std::filesystem::is_directory(platform::toUtf8(in), noFolder)) {
        return reportError(u"Cannot open file for reading: %s\n", in.c_str());
    }
    // No value outside its range reaches the stages, whichever front end made the settings.
    if (refuseBadSettings(job.settings) != 0) {
        return 1;
    }
    if (const std::int32_t status = checkSettings(job.settings); status != 0) {
        return status;
    }
    if (job.settings.ocr && job.writeOutput) {
        if (const std::int32_t status = checkOcrLanguage(job.settings.ocrLanguage); status != 0) {
            return status;
        }
    }
    if (!job.writeOutput) {
        return 0;
    }
    const PageSize size = userPageSize(job.settings);
    return checkOutputPageSize(outputFormatOf(job.settings.outputPath), size.width, size.height);
}

std::int32_t workersFor(const ConversionSettings& settings)
{
    if (settings.workerCount > 0) {
        return settings.workerCount;
    }
    // hardware_concurrency may return 0 when the number is unknown; the job then gets one worker
    // and runs through Pipeline.
    return std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

// Runs a checked job on several workers: renderersFor(workers) renderers when the document can
// be opened again and the range lies inside it (each renderer then renders any page as the
// job's own would), else the job's own renderer with the pool.
void runOnWorkers(JobContext& job, DocProcessor& processor, std::int32_t workers)
{
    platform::limitMemoryPools();
    RenderPlan plan;
    plan.renderer = &processor;
    plan.firstPage = job.settings.firstPage;
    plan.lastPage = job.settings.lastPage;
    plan.poolThreads = workers;
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    const bool open = processor.getInfo(author, title, subject, pageCount) == 0;
    const std::int32_t first = std::max(job.settings.firstPage, 1);
    const std::int32_t last = job.settings.lastPage == -1 ? pageCount : job.settings.lastPage;
    // The first other renderer is opened here, which tells whether the document opens again;
    // the rest open on their own threads.
    std::unique_ptr<DocProcessor> probe;
    std::mutex probeMutex;
    if (open && pageCount > 0 && first < last && last <= pageCount) {
        probe = processor.openAnother();
    }
    if (probe) {
        probe->runningJobStatus = &job.status;
        plan.openAnother = [&processor, &job, &probe, &probeMutex] {
            {
                const std::lock_guard lock(probeMutex);
                if (probe) {
                    return std::move(probe);
                }
            }
            std::unique_ptr<DocProcessor> another = processor.openAnother();
            if (another) {
                // Watched until it is released, on the thread that renders with it.
                another->runningJobStatus = &job.status;
            }
            return another;
        };
        plan.renderers = std::min(renderersFor(workers), last - first + 1);
        plan.firstPage = first;
        plan.lastPage = last;
    }
    runParallel(job, plan);
}

// What the job ended with. A cancel that arrives once the book has replaced the output (a
// signal just after the rename) comes too late to undo anything: the job has succeeded.
std::int32_t conversionResult(const JobContext& job)
{
    return job.outputCommitted ? 0 : job.currentStatus();
}

} // namespace

std::int32_t
runConversionJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook)
{
    const std::unique_ptr<JobContext> job = buildJobContext(settings, std::move(pageHook), true);
    job->settings.reflow = job->settings.reflow && !processor.holdsPictures();
    job->toc = &processor.toc;
    const ActiveJob active(*job, ActiveJob::Kind::conversion);
    const AttachedProcessor attached(processor, *job);
    job->setStatus(checkJob(*job));
    if (job->stopped()) {
        return job->currentStatus();
    }
    const std::int32_t workers = workersFor(job->settings);
    if (workers > 1) {
        runOnWorkers(*job, processor, workers);
        return conversionResult(*job);
    }
    {
        Pipeline pipeline(*job, processor);
        pipeline.start();
        pipeline.waitUntilDone();
    }
    return conversionResult(*job);
}

std::int32_t
runPreviewJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook)
{
    const std::unique_ptr<JobContext> job = buildJobContext(settings, std::move(pageHook), false);
    job->settings.reflow = job->settings.reflow && !processor.holdsPictures();
    job->toc = &processor.toc;
    const ActiveJob active(*job, ActiveJob::Kind::preview);
    if (!active.held()) {
        return jobStateBusy;
    }
    const AttachedProcessor attached(processor, *job);
    job->setStatus(checkJob(*job));
    if (job->stopped()) {
        return job->currentStatus();
    }
    PageIntake pageIntake(*job, -1);
    std::int64_t sequence = 0;
    const auto run = [&job = *job](std::vector<PageIntake::Ready> ready) {
        for (PageIntake::Ready& page : ready) {
            for (StageItem& item : page.items) {
                if (job.lastPageDone != 0) {
                    return; // the items not yet handled are released with the list
                }
                const std::int32_t key = item.key;
                job.guard("preview stages",
                          [&] { stage3(job, stage2(job, stage1(job, std::move(item)))); });
                StageItem done;
                done.key = key;
                finishIfDone(job, done);
            }
        }
    };
    const PageSink sink = intakeSink(*job, pageIntake, processor, sequence, run);
    job->setStatus(platform::guarded("preview render", [&] {
        return processor.render(job->settings.firstPage, job->settings.lastPage, sink);
    }));
    run(pageIntake.finish());
    // The page still open when rendering ends is shown too.
    StageItem marker;
    marker.endOfRender = true;
    finishIfDone(*job, marker);
    return job->currentStatus();
}
