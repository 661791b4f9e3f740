#pragma once

#include <cstdint>
#include <vector>

#include "input/docprocessor.h"
#include "settings/jobcontext.h"

// The pages between rendering and assembly at once for a number of workers: a page for each
// renderer ahead of the assembly and one more, so that every core renders, up to a bound. Each
// page in flight holds some tens of megabytes at 300 dpi, and each renderer its own document:
// with 11 renderers a 1000-page conversion peaks at about 370 MB, with 12 above 400 MB.
inline constexpr std::int32_t maxPagesInFlight = 12;
constexpr std::int32_t pagesInFlightFor(std::int32_t workers)
{
    return workers < 1 ? 2 : workers >= maxPagesInFlight ? maxPagesInFlight : workers + 1;
}

// The pages a job asks for, and how the document delivers them.
struct RenderPlan
{
    // The processors that render, the job's own first; each renders whole pages on its own
    // thread. With one processor it renders the job's range in one call; with several, each takes
    // the next page from a shared counter, so the range must lie inside the document.
    std::vector<DocProcessor*> renderers;
    std::int32_t firstPage = 0;
    std::int32_t lastPage = 0;
    std::int32_t poolThreads = 2; // threads for the per-item stages (intake's items on)
};

// Runs a job whose checks have passed on every core the plan gives: the renderers deliver pages,
// a pool runs stage 1 and stage 2 on each item, and the calling thread puts the items back in
// page order and assembles them, so the output is byte for byte what one thread would make. At
// most pagesInFlightFor(renderers) pages are in flight: a renderer waits while the pages ahead of
// the assembly fill the window. Returns once the job is finished and every thread has been joined;
// the result is the job's status.
void runParallel(JobContext& job, const RenderPlan& plan);
