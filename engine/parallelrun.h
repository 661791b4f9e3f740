#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "input/docprocessor.h"
#include "settings/jobcontext.h"

// The pages between rendering and assembly at once for a number of workers: a page for each
// worker ahead of the assembly and one more, so that every core has a page to work on while
// pages of uneven cost finish out of order.
constexpr std::int32_t pagesInFlightFor(std::int32_t workers)
{
    return workers < 1 ? 2 : workers + 1;
}

// The renderers for a number of workers: half of them and one more. Rendering is less than half
// of a page's work and the pool does the rest (a renderer whose page finds no pool thread
// waiting takes it in itself), while each renderer holds its own document and a raster of some
// 17 MB at 300 dpi: with 8 renderers for 15 workers a 1000-page book stays below 400 MB.
constexpr std::int32_t renderersFor(std::int32_t workers)
{
    return workers < 2 ? 1 : workers / 2 + 1;
}

// The pages a job asks for, and how the document delivers them.
struct RenderPlan
{
    DocProcessor* renderer = nullptr; // the job's own
    // Opens one more renderer of the job's document, or null when it cannot. Called on the new
    // renderer's own thread, so that the documents open side by side; each is released there
    // once it has no page left to render. Unset: the job's own renderer renders the job's range
    // in one call. Set: every renderer takes the next page from a shared counter, so the range
    // must lie inside the document.
    std::function<std::unique_ptr<DocProcessor>()> openAnother;
    std::int32_t renderers = 1; // with openAnother: at most this many, the job's own included
    std::int32_t firstPage = 0;
    std::int32_t lastPage = 0;
    std::int32_t poolThreads = 2; // threads for the intake and the per-item stages
};

// Runs a job whose checks have passed on every core the plan gives: the renderers render, a pool
// runs the intake of each page (or its renderer, when no pool thread waits), stage 1 and stage 2 of
// each item and the encoding of each finished page, and the calling thread puts the items back in
// page order and assembles them, so the output is byte for byte what one thread would make. With
// several renderers at most pagesInFlightFor(poolThreads) pages are in flight, with one renderer
// pagesInFlightFor(1): a renderer waits while the pages ahead of the assembly fill the window.
// Returns once the job is finished and every thread has been joined; the result is the job's
// status.
void runParallel(JobContext& job, const RenderPlan& plan);
