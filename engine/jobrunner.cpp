#include "engine/jobrunner.h"

#include <mutex>
#include <thread>
#include <utility>

#include "engine/assembly.h"
#include "engine/intake.h"
#include "engine/scaling.h"
#include "engine/stagequeue.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/pendingfile.h"

JobContext* currentJob = nullptr;
DocProcessor* currentProcessor = nullptr;
std::atomic<std::int32_t> jobStatus{0};
platform::AutoResetEvent jobDoneEvent;

namespace {

// Held by a conversion for its whole run: both kinds of job use the program-wide state above.
std::mutex jobStateMutex;
std::atomic<bool> conversionRunning{false};

// Runs the finish step unless it has run: at the job's last item, after a failure, or when the
// render thread has returned without the last page's item reaching this stage.
void finishOnce(JobContext& job)
{
    if (job.lastPageDone != 0) {
        return;
    }
    setJobStatus(platform::guarded("finish step", [] { return finishJob(); }));
    job.lastPageDone = 1;
}

// One operation of a stage thread: a failure of one item fails the job but never the thread, so
// the end-of-render marker still travels and the job always ends.
void runGuarded(const char* where, const std::function<void()>& operation)
{
    if (platform::guarded(where, [&] {
            operation();
            return 0;
        }) != 0) {
        setJobStatus(1);
    }
}

void stage3Operation(StageItem& item)
{
    JobContext& job = *currentJob;
    if (job.lastPageDone != 0) {
        return; // the job is finished: its remaining items are released
    }
    if (!item.endOfRender) {
        runGuarded("stage 3", [&] { stage3(std::move(item)); });
    }
    if (item.endOfRender || jobStatus.load() != 0) {
        finishOnce(job);
    }
    if (job.lastPageDone != 0) {
        jobDoneEvent.set();
    }
}

std::int32_t threadedSink(std::int32_t page,
                          const unsigned char* pixels,
                          std::int32_t width,
                          std::int32_t height,
                          std::int32_t rowStride,
                          std::int32_t bytesPerPixel)
{
    std::vector<StageItem> items;
    runGuarded("page intake", [&] {
        items = intake(currentJob->settings, page, pixels, width, height, rowStride, bytesPerPixel);
    });
    for (StageItem& item : items) {
        process1Fifo.push(std::move(item));
    }
    return jobStatus.load();
}

std::int32_t singleThreadedSink(std::int32_t page,
                                const unsigned char* pixels,
                                std::int32_t width,
                                std::int32_t height,
                                std::int32_t rowStride,
                                std::int32_t bytesPerPixel)
{
    JobContext& job = *currentJob;
    std::vector<StageItem> items;
    runGuarded("page intake", [&] {
        items = intake(job.settings, page, pixels, width, height, rowStride, bytesPerPixel);
    });
    for (StageItem& item : items) {
        if (job.lastPageDone != 0) {
            break;
        }
        runGuarded("preview stages", [&] { stage3(stage2(stage1(std::move(item)))); });
        if (jobStatus.load() != 0) {
            finishOnce(job);
            break; // the items not yet handled are released with the list
        }
    }
    return jobStatus.load();
}

void renderThread()
{
    const std::int32_t result = platform::guarded("render thread", [] {
        return currentProcessor->render(
            currentJob->settings.firstPage, currentJob->settings.lastPage, threadedSink);
    });
    setJobStatus(result);
    StageItem marker;
    marker.endOfRender = true;
    process1Fifo.push(std::move(marker));
}

void stageThread(StageQueue& input,
                 StageQueue& output,
                 const char* where,
                 StageItem (*operation)(StageItem))
{
    input.consume([&](StageItem& item) {
        if (!item.endOfRender && jobStatus.load() == 0) {
            runGuarded(where, [&] { item = operation(std::move(item)); });
        } else if (!item.endOfRender) {
            // A failed or cancelled job drops its remaining items; the marker still travels.
            item = StageItem{};
            return;
        }
        output.push(std::move(item));
    });
}

// Checks the files before any thread starts; 0 or 1 (reported).
std::int32_t checkFiles(const JobContext& job)
{
    if (job.writeOutput) {
        const std::u16string_view out = job.settings.outputPath;
        if (!platform::canWriteFile(platform::toUtf8(out))) {
            return reportError(u"Cannot open file for writing: %s\n", std::u16string(out).c_str());
        }
    }
    const std::u16string_view in = job.settings.inputPath;
    if (!platform::canReadFile(platform::toUtf8(in))) {
        return reportError(u"Cannot open file for reading: %s\n", std::u16string(in).c_str());
    }
    return 0;
}

} // namespace

void setJobStatus(std::int32_t status)
{
    std::int32_t expected = 0;
    if (status != 0) {
        jobStatus.compare_exchange_strong(expected, status);
    }
}

bool conversionJobRunning()
{
    return conversionRunning.load();
}

std::int32_t
runConversionJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook)
{
    const std::lock_guard jobState(jobStateMutex);
    conversionRunning = true;
    currentProcessor = &processor;
    std::unique_ptr<JobContext> job = buildJobContext(settings, std::move(pageHook), true);
    currentJob = job.get();
    jobStatus = 0;

    std::int32_t status = checkFiles(*job);
    if (status == 0) {
        status = checkSettings(job->settings);
    }
    if (status != 0) {
        jobStatus = status;
        job.reset();
        currentJob = nullptr;
        currentProcessor = nullptr;
        conversionRunning = false;
        return status;
    }

    std::thread render(renderThread);
    std::thread stage1Thread([] { stageThread(process1Fifo, process2Fifo, "stage 1", &stage1); });
    std::thread stage2Thread([] { stageThread(process2Fifo, finishUpFifo, "stage 2", &stage2); });
    std::thread stage3Thread([] { finishUpFifo.consume(stage3Operation); });

    jobDoneEvent.wait();

    process1Fifo.stop();
    process2Fifo.stop();
    finishUpFifo.stop();
    render.join();
    stage1Thread.join();
    stage2Thread.join();
    stage3Thread.join();
    process1Fifo.drain();
    process2Fifo.drain();
    finishUpFifo.drain();

    status = jobStatus.load();
    job.reset();
    currentJob = nullptr;
    currentProcessor = nullptr;
    conversionRunning = false;
    return status;
}

std::int32_t
runPreviewJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook)
{
    std::unique_lock jobState(jobStateMutex, std::try_to_lock);
    if (!jobState.owns_lock()) {
        return jobStateBusy;
    }
    currentProcessor = &processor;
    std::unique_ptr<JobContext> job = buildJobContext(settings, std::move(pageHook), false);
    currentJob = job.get();
    jobStatus = 0;

    std::int32_t status = checkFiles(*job);
    if (status == 0) {
        status = checkSettings(job->settings);
    }
    jobStatus = status;
    if (status == 0) {
        setJobStatus(platform::guarded("preview render", [&] {
            return processor.render(
                job->settings.firstPage, job->settings.lastPage, singleThreadedSink);
        }));
        // The page still open when rendering ends is shown too.
        finishOnce(*job);
    }
    status = jobStatus.load();
    job.reset();
    currentJob = nullptr;
    currentProcessor = nullptr;
    return status;
}
