#include "engine/contents.h"

#include <algorithm>
#include <limits>

#include "engine/pagegeometry.h"

namespace {

// How far left lies outside a piece's columns, 0 inside.
float horizontalDistance(const PlacedPiece& piece, float left)
{
    return std::max({0.0f, piece.left - left, left - piece.right});
}

// The output page of one entry on a page that has pieces (first .. last, in output order), or 0
// when the page has none.
std::int32_t landingPage(const TocEntry& entry,
                         std::vector<PlacedPiece>::const_iterator first,
                         std::vector<PlacedPiece>::const_iterator last)
{
    if (first == last) {
        return 0;
    }
    if (entry.top < 0) {
        return first->outputPage;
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
    // The pieces of one column come top to bottom, so the first whose bottom lies below the point
    // shows it, or is the next piece below a band that was trimmed or cropped away.
    for (auto piece = first; piece != last; ++piece) {
        if ((entry.left < 0 || horizontalDistance(*piece, entry.left) <= nearest) &&
            entry.top < piece->bottom) {
            return piece->outputPage;
        }
    }
    return first->outputPage;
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
    std::int32_t following = outputPageCount;
    for (std::size_t i = toc.size(); i-- > 0;) {
        const TocEntry& entry = toc[i];
        ContentsEntry& target = contents[i];
        target.title = std::u16string(tocTitle(entry));
        target.level = std::max(entry.level, 0);
        std::int32_t page = 0;
        if (entry.page > 0) {
            const auto first = std::lower_bound(
                byPage.begin(), byPage.end(), entry.page, [](const PlacedPiece& p, std::int32_t n) {
                    return p.sourcePage < n;
                });
            auto last = first;
            while (last != byPage.end() && last->sourcePage == entry.page) {
                ++last;
            }
            page = landingPage(entry, first, last);
            if (page == 0) {
                // The page made no output page: the next page that did.
                page = last != byPage.end() ? last->outputPage : outputPageCount;
            }
        }
        target.outputPage = std::clamp(page > 0 ? page : following, 1, outputPageCount);
        following = target.outputPage;
    }
    return contents;
}
