#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/stagequeue.h"
#include "input/pagetext.h"
#include "pagemodel/pagemodel.h"
#include "settings/conversionsettings.h"
#include "settings/jobcontext.h"

// Turns one delivered page into its work items: a spread (wider than tall) split into its halves or
// turned to portrait as settings.spreads asks, then trims by the page's parity, one or two
// columns, each cropped to its content; halves and columns keyed in reading order (right first
// for rightToLeft). Copies every sample it keeps; runs on the render thread. A trimmed
// rectangle or column that comes out empty yields no item.
std::vector<StageItem> intake(const ConversionSettings& settings,
                              std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel);

// intake for a running job, after deskew (deskewForJob) when the settings ask for it: an
// exception in it fails the job and gives no items. words, when given, are the page's own words
// on the raster: each item gets those it shows (see placeWords). Any thread.
std::vector<StageItem> intakeForJob(JobContext& job,
                                    std::int32_t page,
                                    const unsigned char* pixels,
                                    std::int32_t width,
                                    std::int32_t height,
                                    std::int32_t rowStride,
                                    std::int32_t bytesPerPixel,
                                    const std::vector<SourceWord>* words = nullptr);

// Crops image in place to its ink (and keeps the full width when keepSides), keeping
// settings.joinPadding rows below the lowest ink. The last row and column are not examined. True
// when no ink was found and the image was left alone.
bool autoCrop(const ConversionSettings& settings,
              cimg_library::CImg<unsigned char>& image,
              bool keepSides);

// The intake of a job's pages by sequence number: the delivery order of one renderer, or a page's
// distance from the first page with several. With stripHeaders (and no fitWhole), a page's
// running heads and feet are its bands that repeat on the pages around it, reach sequences on
// either side: the page is held (a copy of its raster and its model) until those are delivered
// or given up, so its items come later, from whichever call completes them; otherwise at once.
// A page's items depend only on those pages, never on the threads' timing, so the book is the
// same for any number of workers; at most about 2 x reach + the pages in flight are held. Each
// call returns the pages it finished, ascending, as (sequence, items), a given-up sequence with
// no items. Any thread; an exception in a page's work fails the job and gives no items.
class PageIntake
{
public:
    static constexpr std::int32_t reach = 4;

    // sequences: how many the job has when known beforehand, else -1 (finish tells).
    PageIntake(JobContext& job, std::int64_t sequences);
    ~PageIntake();
    PageIntake(const PageIntake&) = delete;
    PageIntake& operator=(const PageIntake&) = delete;

    struct Ready
    {
        std::int64_t sequence;
        std::vector<StageItem> items;
    };
    // The pixels and words (the page's own text on its raster, or null) are the caller's and
    // read during the call only: the layout reads the words, and the items get those they show.
    std::vector<Ready> deliver(std::int64_t sequence,
                               std::int32_t page,
                               const unsigned char* pixels,
                               std::int32_t width,
                               std::int32_t height,
                               std::int32_t rowStride,
                               std::int32_t bytesPerPixel,
                               const std::vector<SourceWord>* words = nullptr);
    // deliver for a raster the caller hands over, rows packed: a held page keeps it rather than
    // a copy.
    std::vector<Ready> deliver(std::int64_t sequence,
                               std::int32_t page,
                               std::vector<unsigned char> pixels,
                               std::int32_t width,
                               std::int32_t height,
                               std::int32_t bytesPerPixel,
                               const std::vector<SourceWord>* words = nullptr);
    // A sequence that delivers no page.
    std::vector<Ready> skip(std::int64_t sequence);
    // Rendering is over: every page still held.
    std::vector<Ready> finish();
    // How many sequences past a page must come before its items do.
    std::int32_t lookahead() const { return holds ? reach : 0; }

private:
    struct Held;
    std::vector<Ready> hold(std::int64_t sequence,
                            std::int32_t page,
                            const unsigned char* pixels,
                            std::int32_t width,
                            std::int32_t height,
                            std::int32_t rowStride,
                            std::int32_t bytesPerPixel,
                            const std::vector<SourceWord>* words,
                            std::vector<unsigned char>* owned);
    std::vector<Ready> store(std::int64_t sequence, std::unique_ptr<Held> held);
    std::vector<Ready> collect(std::unique_lock<std::mutex>& lock);

    JobContext& job;
    const bool holds;
    std::mutex mutex;
    std::map<std::int64_t, std::unique_ptr<Held>> pages;
    std::int64_t end;             // sequences of the job, -1 until known
    std::int64_t erasedBelow = 0; // sequences before it were cut and let go
};
