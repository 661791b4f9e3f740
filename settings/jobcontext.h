#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <CImg.h>

#include "output/docoutputter.h"
#include "settings/conversionsettings.h"
#include "settings/tocentry.h"

struct gdImageStruct;

struct GdImageDelete
{
    void operator()(gdImageStruct* image) const noexcept; // gdImageDestroy
};
using GdImagePtr = std::unique_ptr<gdImageStruct, GdImageDelete>;

// Called for every output page written, in output order and one call at a time (on the thread
// that hands the page to the outputter), with the finished GD page (true colour, or palette below
// 65536 colours). Its answer becomes the job status: 0 goes on, a non-zero value stops the job.
using PageHook = std::function<std::int32_t(const ConversionSettings& settings,
                                            std::int32_t sourcePage,
                                            std::int32_t outputPage,
                                            gdImageStruct* page)>;

// The part of one piece of a source page that an output page shows, as fractions of the source
// page from its top-left corner: what places a table-of-contents destination on its output page.
struct PlacedPiece
{
    std::int32_t sourcePage = 0; // 1-based
    std::int32_t key = 0;        // the piece's work-item key
    std::int32_t outputPage = 0; // 1-based
    float left = 0.0f;
    float top = 0.0f;
    float right = 1.0f;
    float bottom = 1.0f;
    // Just below the lowest ink the output page shows of it; top when it shows none. A heading
    // lies below its destination point, so a point in the white after a piece's last ink is
    // shown by the piece that comes next.
    float inkBottom = 1.0f;
};

// State a stage keeps for its whole job beyond the page-assembly fields (reflow's open paragraph
// and screen): made by the stage that needs it, owned by the job.
struct StageState
{
    virtual ~StageState() = default;
};

// The white tolerance of every job: samples within 0.21 x 255 of white count as white.
inline constexpr float jobWhiteTolerance = 0.21f;

// The working state of one job, passed to every stage. The settings copy is frozen once built;
// only the assembling stage writes the page-assembly fields; status is shared by all threads.
struct JobContext
{
    JobContext() = default;
    ~JobContext();
    JobContext(const JobContext&) = delete;
    JobContext& operator=(const JobContext&) = delete;

    // Records a status from any thread: the first non-zero status of the job is kept (a cancel
    // followed by a failure stays a cancel), a zero never replaces it. Lock-free.
    void setStatus(std::int32_t value) noexcept;
    // 0 while all is well, 1 after an error, 2 after a cancel, or an outputter's failure code.
    std::int32_t currentStatus() const noexcept { return status.load(); }
    bool stopped() const noexcept { return status.load() != 0; }
    // Runs one operation of a stage: an exception fails the job (reported on standard error),
    // never the thread that met it, so the job still ends.
    void guard(const char* where, const std::function<void()>& operation) noexcept;

    std::atomic<std::int32_t> status{0};
    const std::vector<TocEntry>* toc = nullptr; // the document's, borrowed; null: none

    PageHook pageHook;
    cimg_library::CImg<unsigned char> pendingPage; // empty while no page is open
    std::vector<PlacedWord> pendingWords;          // the words pendingPage shows
    GdImagePtr thumbnail;                          // 60 x 80, from the first output page
    ConversionSettings settings;
    std::int32_t pendingFill = 0;
    std::int32_t outputPageCount = 0;
    std::int32_t lastPageDone = 0;
    std::unique_ptr<DocOutputter> outputter; // null: no known extension, or a preview
    bool writeOutput = false;
    // The outputter's close succeeded: the book replaced any earlier file. Set by the finish step.
    bool outputCommitted = false;
    // What every output page shows, in output order, while the job has a table of contents.
    std::vector<PlacedPiece> placements; // Set by the first page deskew leaves for being turned too
                                         // far: the job says so once.
    std::atomic<bool> skewReported{false};
    std::unique_ptr<StageState> assemblyState; // null until a stage makes it
};

// Copies the settings, fixes the white tolerance at jobWhiteTolerance, exchanges the page width
// and height for a rotation of 90 or -90, and for a conversion (writeOutput) makes the outputter
// chosen by outputPath. The status starts at 0 and no TOC is attached.
std::unique_ptr<JobContext>
buildJobContext(const ConversionSettings& settings, PageHook pageHook, bool writeOutput);
