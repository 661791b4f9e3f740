#include "engine/assembly.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/contents.h"
#include "engine/cutting.h"
#include "engine/pageoutput.h"
#include "engine/reflow.h"
#include "engine/scaling.h"
#include "engine/textlayer.h"
#include "platform/guarded.h"

namespace {

using Image = cimg_library::CImg<unsigned char>;

static_assert(std::is_nothrow_move_constructible_v<FinishedPage> &&
                  std::is_nothrow_move_constructible_v<ReflowScreen> &&
                  std::is_nothrow_move_constructible_v<FlowElement>,
              "vectors of pages, screens and flows must move their pictures, not copy them");

// Appends the image rows first .. last below the page (which may be empty), width columns wide;
// rows past the image's last row repeat it. Pictures of one archive may differ in channel count:
// a grey side is spread over the colour channels rather than misread.
void appendRows(Image& page, const Image& image, int first, int last, int width)
{
    const int filled = page.is_empty() ? 0 : page.height();
    const int count = last - first + 1;
    const int channels = std::max(page.is_empty() ? 1 : page.spectrum(), image.spectrum());
    Image grown(width, filled + count, 1, channels);
    const int copied = std::min(width, image.width());
    for (int c = 0; c < channels; ++c) {
        if (filled > 0) {
            const int from = std::min(c, page.spectrum() - 1);
            for (int y = 0; y < filled; ++y) {
                std::memcpy(grown.data(0, y, 0, c),
                            page.data(0, y, 0, from),
                            static_cast<std::size_t>(std::min(width, page.width())));
            }
        }
        const int from = std::min(c, image.spectrum() - 1);
        for (int i = 0; i < count; ++i) {
            const int row = std::clamp(first + i, 0, image.height() - 1);
            unsigned char* target = grown.data(0, filled + i, 0, c);
            std::memcpy(target, image.data(0, row, 0, from), static_cast<std::size_t>(copied));
            std::memset(target + copied, 255, static_cast<std::size_t>(width - copied));
        }
    }
    page.swap(grown);
}

// Paints the page rows from .. the last white in every channel.
void paintWhite(Image& page, int from)
{
    from = std::max(from, 0);
    if (from >= page.height()) {
        return;
    }
    const auto rowBytes = static_cast<std::size_t>(page.width());
    for (int c = 0; c < page.spectrum(); ++c) {
        std::memset(page.data(0, from, 0, c), 255, rowBytes * (page.height() - from));
    }
}

// Extends the page to height rows, the new rows below (samples 0) and the others in place.
void extendRows(Image& page, int height)
{
    Image grown(page.width(), height, 1, page.spectrum(), 0);
    grown.draw_image(0, 0, 0, 0, page);
    page.swap(grown);
}

// Numbers the finished page and adds it to the pages, unless it is blank and left out, and
// closes it: no page is open afterwards.
void writePage(JobContext& job,
               std::vector<FinishedPage>& pages,
               Image& page,
               std::int32_t sourcePage,
               const char16_t* label,
               bool mayLeaveOut = true)
{
    if (mayLeaveOut && job.settings.skipBlank &&
        rowsAreWhite(page, 0, page.height() - 1, whiteThreshold(job.settings))) {
        page.assign();
        job.pendingWords.clear();
        job.pendingFill = 0;
        return;
    }
    FinishedPage& finished = pages.emplace_back();
    finished.image.swap(page);
    finished.sourcePage = sourcePage;
    finished.outputPageNumber = job.outputPageCount;
    finished.label = label;
    finished.words = std::move(job.pendingWords);
    job.pendingWords.clear();
    job.outputPageCount += 1;
    page.assign();
    job.pendingFill = 0;
}

// Writes the open page, if any, top-aligned on a whole screen.
void closeOpenPage(JobContext& job, std::vector<FinishedPage>& pages, std::int32_t sourcePage)
{
    Image& page = job.pendingPage;
    if (page.width() != 0) {
        const std::int32_t filled = page.height();
        extendRows(page, job.settings.pageHeight);
        paintWhite(page, filled);
        writePage(job, pages, page, sourcePage, nullptr);
    }
}

// Reflow's screen filler, kept by the job from its first page to its finish step.
struct ReflowAssembly : StageState
{
    explicit ReflowAssembly(const ReflowLayout& layout) : filler(layout) {}
    ScreenFiller filler;
    std::int32_t labelledPage = 0; // the last source page whose first screen took its label
};

ReflowAssembly& reflowAssembly(JobContext& job)
{
    if (job.assemblyState == nullptr) {
        job.assemblyState = std::make_unique<ReflowAssembly>(reflowLayoutFor(job.settings));
    }
    return static_cast<ReflowAssembly&>(*job.assemblyState);
}

// Writes reflowed screens: each notes the source lines it shows, so that a contents entry opens
// the screen with its heading, and takes the label of the first page that begins on it.
void writeScreens(JobContext& job,
                  std::vector<FinishedPage>& pages,
                  std::vector<ReflowScreen> screens)
{
    ReflowAssembly& assembly = reflowAssembly(job);
    for (ReflowScreen& screen : screens) {
        if (job.stopped()) {
            return;
        }
        const char16_t* label = nullptr;
        for (const FlowSource& shown : screen.shows) {
            if (shown.sourcePage > assembly.labelledPage) {
                assembly.labelledPage = shown.sourcePage;
                label = label != nullptr ? label : tocLabel(job, shown.sourcePage);
            }
            if (job.toc != nullptr && !job.toc->empty()) {
                // A line or picture is its ink's box: its ink ends where it does.
                job.placements.push_back(PlacedPiece{shown.sourcePage,
                                                     pieceKey(job.settings, shown.sourcePage, 0),
                                                     job.outputPageCount + 1,
                                                     shown.left,
                                                     shown.top,
                                                     shown.right,
                                                     shown.bottom,
                                                     shown.bottom});
            }
        }
        // The screen is laid out afresh: its words are those it shows, where it shows them.
        job.pendingWords = placedWordsOf(screen.words);
        writePage(job, pages, screen.image, screen.sourcePage, label);
    }
}

} // namespace

void rollRows(Image& image, std::int32_t amount)
{
    const int h = image.height();
    if (h == 0) {
        return;
    }
    // Both signs reduce to an upward shift by amount modulo the height.
    const int up = ((amount % h) + h) % h;
    if (up == 0) {
        return;
    }
    const auto rowSize = static_cast<std::size_t>(image.width());
    const std::size_t headSize = up * rowSize;
    const std::size_t planeSize = h * rowSize;
    std::vector<unsigned char> head(headSize);
    for (int c = 0; c < image.spectrum(); ++c) {
        // Three block copies; std::rotate moves byte by byte here.
        unsigned char* plane = image.data(0, 0, 0, c);
        std::memcpy(head.data(), plane, headSize);
        std::memmove(plane, plane + headSize, planeSize - headSize);
        std::memcpy(plane + planeSize - headSize, head.data(), headSize);
    }
}

const char16_t* tocLabel(const JobContext& job, std::int32_t sourcePage)
{
    if (job.toc == nullptr) {
        return nullptr;
    }
    for (const TocEntry& entry : *job.toc) {
        if (entry.page == sourcePage) {
            return entry.title.data();
        }
    }
    return nullptr;
}

std::vector<FinishedPage> assemblePages(JobContext& job, StageItem item)
{
    std::vector<FinishedPage> pages;
    if (item.reflow.active) {
        // The cover, fitted whole on its own, is written before the first reflowed screen.
        closeOpenPage(job, pages, job.settings.lastPage);
        writeScreens(job, pages, reflowAssembly(job).filler.add(std::move(item.reflow.flow)));
        return pages;
    }
    const ConversionSettings& settings = job.settings;
    const Image& image = item.image;
    const std::int32_t h = image.height();
    const std::int32_t k = item.key;
    const std::int32_t W = settings.pageWidth;
    const std::int32_t H = settings.pageHeight;
    const std::int32_t ov = overlapRows(settings.overlap, H);
    const std::int32_t threshold = whiteThreshold(settings);
    Image& page = job.pendingPage;
    std::vector<bool> taken; // the item's words some page has shown

    // An image of one row or none makes no page.
    std::int32_t shownEnd = 0; // the first row the last page written did not show
    for (std::int32_t p = 0; h > 1;) {
        const std::int32_t F = job.pendingFill;
        if (p > 0 && settings.skipBlank && rowsAreWhite(image, shownEnd, h - 1, threshold)) {
            break; // nothing but the white tail is left
        }
        const std::int32_t markerRow = settings.overlapMarker && p > 0 ? shownEnd - p : 0;
        if (settings.joinPages != 0 && F + (h - p) < H && H - (F + h - p) > ov) {
            appendRows(page, image, p, h - 1, W);
            takeWords(job.pendingWords, item.words, taken, p, h - 1, F - p);
            recordPlacement(job, item, p, h - 1, job.outputPageCount + 1);
            drawOverlapMarker(page, markerRow);
            job.pendingFill = F + h - p;
            break;
        }
        const std::int32_t R = p + (H - F) - 1; // the image row that lands on the page's last row
        const std::int32_t cut = h >= R ? R : h - 1;
        const std::int32_t white = smartCutRow(settings, image, cut, cut - H / 2, W, threshold);
        std::int32_t next = settings.smartCut != 0
                                ? smartCutRow(settings, image, cut - ov, cut - H / 2, W, threshold)
                                : cut - ov;
        // On a page already partly filled the overlap can reach above the image's first row.
        next = std::max(next, 0);
        if (settings.splitPages == 0 && cut < h - 1 && F != 0) {
            // The rest of the image does not fit: the open page is closed without it.
            if (settings.stretch) {
                scaleWords(job.pendingWords, page.width(), page.height(), W, H);
                job.setStatus(resizeImage(page, W, H, settings.filterIndex));
            } else {
                extendRows(page, H);
                paintWhite(page, F);
                rollRows(page, (F - H) / 2);
                rollWords(job.pendingWords, page.height(), (F - H) / 2);
            }
            next = 0;
            shownEnd = 0;
        } else {
            appendRows(page, image, p, R, W);
            drawOverlapMarker(page, markerRow);
            shownEnd = cut;
            const std::int32_t above = white - p + F; // page rows above the white row
            // above < 1 only on pages of one or two rows, where the white row is the pass's start.
            const bool cutAtWhite =
                settings.smartCut != 0 && white <= cut && cut < h - 1 && above > 0;
            // The rows painted white below the cut are shown by the next page.
            const std::int32_t lastShown = cut >= h - 1 ? h - 1 : (cutAtWhite ? white : cut) - 1;
            recordPlacement(job, item, p, lastShown, job.outputPageCount + 1);
            takeWords(job.pendingWords, item.words, taken, p, lastShown, F - p);
            if (cutAtWhite) {
                shownEnd = white;
                if (settings.stretch) {
                    page.crop(0, 0, W - 1, above - 1);
                    scaleWords(job.pendingWords, W, above, W, H);
                    job.setStatus(resizeImage(page, W, H, settings.filterIndex));
                } else {
                    paintWhite(page, above);
                    rollRows(page, (above - H) / 2);
                    rollWords(job.pendingWords, page.height(), (above - H) / 2);
                }
            } else {
                paintWhite(page, cut - p + F);
            }
            if (F == 0 && next <= p) {
                next = p + 1; // a page of two rows may find its white row at the pass's start
            }
        }
        writePage(job,
                  pages,
                  page,
                  keyPage(settings, k),
                  p == 0 && labelsPiece(settings, k) ? tocLabel(job, keyPage(settings, k))
                                                     : nullptr);
        if (job.stopped() || cut >= h - 1) {
            break;
        }
        p = next;
    }
    return pages;
}

void stage3(JobContext& job, StageItem item)
{
    emitPages(job, assemblePages(job, std::move(item)));
}

bool finishIfDone(JobContext& job, const StageItem& item, const FinishStep& finish)
{
    if (job.lastPageDone != 0) {
        return true;
    }
    if (item.endOfRender || job.stopped() || item.key == lastKey(job.settings)) {
        job.setStatus(platform::guarded("finish step", [&] { return finish(job); }));
        job.lastPageDone = 1;
    }
    return job.lastPageDone != 0;
}

std::vector<FinishedPage> assembleLastPages(JobContext& job)
{
    std::vector<FinishedPage> pages;
    if (job.settings.reflow && job.assemblyState != nullptr && !job.stopped()) {
        writeScreens(job, pages, reflowAssembly(job).filler.finish());
    }
    closeOpenPage(job, pages, job.settings.lastPage);
    if (job.settings.skipBlank && job.outputPageCount == 0 && !job.stopped()) {
        // Every page was blank: the book keeps one rather than having none.
        Image white(job.settings.pageWidth, job.settings.pageHeight, 1, 1, 255);
        writePage(job, pages, white, job.settings.lastPage, nullptr, false);
    }
    return pages;
}

std::int32_t finishJob(JobContext& job)
{
    emitPages(job, assembleLastPages(job));
    return finishOutput(job);
}
