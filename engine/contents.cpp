#include "engine/contents.h"

#include <algorithm>
#include <limits>

#include "engine/cutting.h"
#include "engine/pagegeometry.h"

namespace {

// How far left lies outside a piece's columns, 0 inside.
float horizontalDistance(const PlacedPiece& piece, float left)
{
    return std::max({0.0f, piece.left - left, left - piece.right});
}

// Less ink than this fraction of the page's height (4 points of a letter page) is no line of
// text, only the top of one cut through.
constexpr float headingSliver = 0.005f;

bool showsInk(const PlacedPiece& piece)
{
    return piece.inkBottom > piece.top;
}

// The piece of one entry on a page that has pieces (first .. last, in output order): first ..
// last - 1, or last when the heading the entry points at begins the next page.
// Only the pieces allowed may take the entry.
template <typename Allowed>
std::vector<PlacedPiece>::const_iterator
landingPiece(const TocEntry& entry,
             std::vector<PlacedPiece>::const_iterator first,
             std::vector<PlacedPiece>::const_iterator last,
             Allowed allowed)
{
    if (entry.top < 0) {
        return std::find_if(first, last, allowed);
    }
    // Side by side pieces (columns, halves of a spread) are told apart by left when it is known:
    // only the pieces nearest to it count, so a left edge cropped away still finds its column.
    float nearest = 0.0f;
    if (entry.left >= 0) {
        nearest = std::numeric_limits<float>::max();
        for (auto piece = first; piece != last; ++piece) {
            nearest = std::min(nearest, horizontalDistance(*piece, entry.left));
        }
    }
    const auto inColumn = [&](const PlacedPiece& piece) {
        return allowed(piece) &&
               (entry.left < 0 || horizontalDistance(piece, entry.left) <= nearest);
    };
    // The pieces of one column come top to bottom, and a heading lies at or below its point:
    // the first piece that shows ink below the point shows the heading, or is the next piece
    // below a band that was trimmed or cropped away. A cut that found no white row may leave
    // just the top of the heading's letters on a screen, as all it shows of a piece: the heading
    // is read on the next.
    for (auto piece = first; piece != last; ++piece) {
        if (!inColumn(*piece) || !showsInk(*piece) || !(entry.top < piece->inkBottom)) {
            continue;
        }
        if (piece->inkBottom - piece->top < headingSliver) {
            const auto below = std::find_if(piece + 1, last, [&](const PlacedPiece& other) {
                return inColumn(other) && showsInk(other);
            });
            if (below != last) {
                return below;
            }
        }
        return piece;
    }
    // Below the column's last ink the heading was set in the next column or on the next page
    // (a typesetter keeps a heading off a column's foot, its destination stays there): the
    // next piece in reading order with ink.
    auto next = first;
    for (auto piece = first; piece != last; ++piece) {
        if (inColumn(*piece) && piece->top <= entry.top) {
            next = piece + 1;
        }
    }
    return std::find_if(
        next, last, [&](const PlacedPiece& piece) { return allowed(piece) && showsInk(piece); });
}

} // namespace

void recordPlacement(JobContext& job,
                     const StageItem& item,
                     std::int32_t firstRow,
                     std::int32_t lastRow,
                     std::int32_t outputPage)
{
    const auto rows = static_cast<float>(item.image.height());
    if (job.toc == nullptr || job.toc->empty() || rows < 1 || lastRow < firstRow) {
        return;
    }
    const SourceRegion& region = item.region;
    const float span = region.bottom - region.top;
    PlacedPiece piece;
    piece.sourcePage = keyPage(job.settings, item.key);
    piece.key = item.key;
    piece.outputPage = outputPage;
    piece.left = region.left;
    piece.right = region.right;
    piece.top = region.top + span * (static_cast<float>(firstRow) / rows);
    piece.bottom = region.top + span * (static_cast<float>(lastRow + 1) / rows);
    // A page fitted whole shows all of its source page, margins and all: the rows of the screen
    // are not the page's, and the page is on that screen wherever its ink is.
    piece.inkBottom = piece.bottom;
    if (!job.settings.fitWhole && !coversFirstScreen(job.settings, item.key)) {
        const std::int32_t threshold = whiteThreshold(job.settings);
        std::int32_t inkEnd = lastRow + 1;
        while (inkEnd > firstRow && rowsAreWhite(item.image, inkEnd - 1, inkEnd - 1, threshold)) {
            --inkEnd;
        }
        piece.inkBottom = region.top + span * (static_cast<float>(inkEnd) / rows);
    }
    job.placements.push_back(piece);
}

std::vector<ContentsEntry> resolveContents(const std::vector<TocEntry>& toc,
                                           const std::vector<PlacedPiece>& placements,
                                           std::int32_t outputPageCount)
{
    std::vector<ContentsEntry> contents;
    if (outputPageCount < 1) {
        return contents;
    }
    // The pieces of each page in output order; pages come in order too, so one sorted copy by
    // page (stable: output order within a page) finds them all.
    std::vector<PlacedPiece> byPage(placements);
    std::stable_sort(byPage.begin(), byPage.end(), [](const auto& a, const auto& b) {
        return a.sourcePage < b.sourcePage;
    });
    contents.resize(toc.size());
    // The entry before on the same page and the piece it landed on: without a left edge, an
    // entry of contents in reading order lies in that piece's column below it, or further on.
    const TocEntry* before = nullptr;
    std::int32_t beforeKey = 0;
    for (std::size_t i = 0; i < toc.size(); ++i) {
        const TocEntry& entry = toc[i];
        ContentsEntry& target = contents[i];
        target.title = std::u16string(tocTitle(entry));
        target.level = std::max(entry.level, 0);
        target.outputPage = 0;
        if (entry.page <= 0) {
            continue;
        }
        const auto first = std::lower_bound(
            byPage.cbegin(), byPage.cend(), entry.page, [](const PlacedPiece& p, std::int32_t n) {
                return p.sourcePage < n;
            });
        auto last = first;
        while (last != byPage.cend() && last->sourcePage == entry.page) {
            ++last;
        }
        auto landing = last;
        if (first != last) {
            const bool follows =
                entry.left < 0 && entry.top >= 0 && before != nullptr && before->page == entry.page;
            if (follows) {
                landing = landingPiece(entry, first, last, [&](const PlacedPiece& piece) {
                    return piece.key > beforeKey ||
                           (piece.key == beforeKey && entry.top >= before->top);
                });
            }
            if (landing == last) {
                landing = landingPiece(entry, first, last, [](const PlacedPiece&) { return true; });
            }
        }
        if (landing != last) {
            target.outputPage = landing->outputPage;
            before = &entry;
            beforeKey = landing->key;
        } else {
            // The page made no output page, or the heading begins the next: the next page
            // that made one.
            target.outputPage = last != byPage.cend() ? last->outputPage : outputPageCount;
            before = nullptr;
        }
    }
    // An entry without a page goes with the entry after it.
    std::int32_t following = outputPageCount;
    for (std::size_t i = toc.size(); i-- > 0;) {
        ContentsEntry& target = contents[i];
        target.outputPage =
            std::clamp(target.outputPage > 0 ? target.outputPage : following, 1, outputPageCount);
        following = target.outputPage;
    }
    return contents;
}
