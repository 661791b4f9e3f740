/*
 * Sets up the state of one job and lets its stages, on whichever thread, report failure through
 * one shared status. guard runs a stage's operation, which gives 0 when it completes, and hands
 * the outcome to setStatus, where the first non-zero value wins.
 */
#include "settings/jobcontext.h"

#include <utility>

#include <gd.h>

#include "platform/guarded.h"

void GdImageDelete::operator()(gdImageStruct* image) const noexcept
{
    gdImageDestroy(image);
}

void JobContext::setStatus(std::int32_t value) noexcept
{
    // The exchange succeeds only while the status still equals this 0: after a 2, a later 1
    // changes nothing.
    std::int32_t expected = 0;
    if (value != 0) {
        status.compare_exchange_strong(expected, value);
    }
}

void JobContext::guard(const char* where, const std::function<void()>& operation) noexcept
{
    setStatus(platform::guarded(where, [&] {
        operation();
        return 0;
    }));
}

JobContext::~JobContext()
{
    // The thumbnail goes first, then the outputter, then the open page.
    thumbnail.reset();
    outputter.reset();
}

std::unique_ptr<JobContext>
buildJobContext(const ConversionSettings& settings, PageHook pageHook, bool writeOutput)
{
    auto job = std::make_unique<JobContext>();
    job->settings = settings;
    job->settings.whiteTolerance = jobWhiteTolerance;
    job->pageHook = std::move(pageHook);
    job->writeOutput = writeOutput;
    // A 584 x 754 page becomes 754 x 584, in the job's copy only; 0 and 180 leave it alone.
    if (job->settings.rotation == 90 || job->settings.rotation == -90) {
        std::swap(job->settings.pageWidth, job->settings.pageHeight);
    }
    if (writeOutput) {
        const OutputOptions options{job->settings.rightToLeft,
                                    job->settings.screenDpi,
                                    job->settings.writeMetadata,
                                    job->settings.language};
        job->outputter = createDocOutputter(job->settings.outputPath, options);
    }
    return job;
}
