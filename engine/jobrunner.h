#pragma once

#include <cstdint>

#include "engine/jobstate.h"
#include "input/docprocessor.h"
#include "settings/jobcontext.h"

// Runs one conversion and returns the job's status (0, 1 or 2, or an outputter's failure code). The
// processor was made for settings.inputPath and prepared by prepareForConversion; both stay the
// caller's. pageHook follows each written page (progress, cancel), in page order, on the assembling
// thread. settings.workerCount chooses the threads: with 1, one render thread and three stage
// threads; with more, several renderers (see runParallel) and the assembly on the calling thread.
// Jobs in one process run one after the other. Before anything is rendered the job is refused (1,
// reported) when the output names no known format, is the input itself or cannot be written, when
// the input cannot be read, or when the settings cannot make a page. Once the book has replaced
// the output, the job has succeeded: a cancel or failure arriving after that still gives 0.
std::int32_t runConversionJob(DocProcessor& processor,
                              const ConversionSettings& settings,
                              PageHook pageHook = {});

// The single-threaded variant for the preview: renders settings' page range on the calling
// thread and runs every stage item by item; no outputter. Returns jobStateBusy at once, without
// rendering, while a conversion job runs.
std::int32_t
runPreviewJob(DocProcessor& processor, const ConversionSettings& settings, PageHook pageHook);
