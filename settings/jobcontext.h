#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <CImg.h>

#include "output/docoutputter.h"
#include "settings/conversionsettings.h"

struct gdImageStruct;

struct GdImageDelete
{
    void operator()(gdImageStruct* image) const noexcept; // gdImageDestroy
};
using GdImagePtr = std::unique_ptr<gdImageStruct, GdImageDelete>;

// Called on the assembling thread for every output page written, with the finished GD page (true
// colour, or palette below 65536 colours). Its answer becomes the job status: 0 goes on, a
// non-zero value stops the job.
using PageHook = std::function<std::int32_t(const ConversionSettings& settings,
                                            std::int32_t sourcePage,
                                            std::int32_t outputPage,
                                            gdImageStruct* page)>;

// The working state of one job. The settings copy is frozen once built; only the assembling
// stage writes the page-assembly fields.
struct JobContext
{
    JobContext() = default;
    ~JobContext();
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    PageHook pageHook;
    cimg_library::CImg<unsigned char> pendingPage; // empty while no page is open
    GdImagePtr thumbnail;                          // 60 x 80, from the first output page
    ConversionSettings settings;
    std::int32_t pendingFill = 0;
    std::int32_t outputPageCount = 0;
    std::int32_t lastPageDone = 0;
    std::unique_ptr<DocOutputter> outputter; // null: no known extension, or a preview
    bool writeOutput = false;
};

// Copies the settings, fixes the white tolerance at 0.21, exchanges the page width and height for
// a rotation of 90 or -90, and for a conversion (writeOutput) makes the outputter chosen by
// outputPath. The caller sets the program-wide job status to 0.
std::unique_ptr<JobContext>
buildJobContext(const ConversionSettings& settings, PageHook pageHook, bool writeOutput);
