#include "engine/reflow.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/pagegeometry.h"
#include "engine/scaling.h"

namespace {

using Image = cimg_library::CImg<unsigned char>;

// A sample darker than this is ink, as for the page model.
constexpr int inkLimit = 201;

// The scale of a block never leaves these bounds: a misread size must not make a page of one
// letter or of dust.
constexpr double minScale = 0.1;
constexpr double maxScale = 8.0;

// The x-height of a typical book face, as a part of its size in points (Times and Computer
// Modern have 0.43 to 0.46): what makes a "10 point" text on the screen.
constexpr double xHeightPerEm = 0.45;

int clampInt(int value, int low, int high)
{
    return std::max(low, std::min(value, high));
}

bool isInk(const Image& page, int x, int y)
{
    for (int c = 0; c < page.spectrum(); ++c) {
        if (page(x, y, 0, c) < inkLimit) {
            return true;
        }
    }
    return false;
}

PageBox clipped(const PageBox& box, const Image& page)
{
    return PageBox{std::max(box.left, 0),
                   std::max(box.top, 0),
                   std::min(box.right, page.width()),
                   std::min(box.bottom, page.height())};
}

// The ink pixels of each row of box.
std::vector<int> rowInk(const Image& page, const PageBox& box)
{
    std::vector<int> rows(static_cast<std::size_t>(std::max(box.height(), 0)), 0);
    for (int y = box.top; y < box.bottom; ++y) {
        int count = 0;
        if (page.spectrum() == 1) {
            const unsigned char* row = page.data(0, y);
            for (int x = box.left; x < box.right; ++x) {
                count += row[x] < inkLimit ? 1 : 0;
            }
        } else {
            for (int x = box.left; x < box.right; ++x) {
                count += isInk(page, x, y) ? 1 : 0;
            }
        }
        rows[static_cast<std::size_t>(y - box.top)] = count;
    }
    return rows;
}

// The body of a line is its rows of dense ink (between the x-height and the baseline); ascenders
// and descenders are thin. Gives the body's first row and the row after its last.
std::pair<int, int> lineBody(const Image& page, const PageBox& box)
{
    const std::vector<int> rows = rowInk(page, box);
    const int densest = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    if (densest == 0) {
        return {box.top, box.bottom};
    }
    int first = -1;
    int last = -1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] * 100 >= densest * 35) {
            first = first < 0 ? static_cast<int>(i) : first;
            last = static_cast<int>(i);
        }
    }
    return {box.top + first, box.top + last + 1};
}

template <typename T>
T median(std::vector<T> values, T none)
{
    if (values.empty()) {
        return none;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

FlowSource
sourceOf(const PageBox& box, const Image& page, const FlowSource& region, std::int32_t sourcePage)
{
    const float w = static_cast<float>(std::max(page.width(), 1));
    const float h = static_cast<float>(std::max(page.height(), 1));
    const float spanX = region.right - region.left;
    const float spanY = region.bottom - region.top;
    FlowSource source;
    source.sourcePage = sourcePage;
    source.left = region.left + spanX * (static_cast<float>(box.left) / w);
    source.right = region.left + spanX * (static_cast<float>(box.right) / w);
    source.top = region.top + spanY * (static_cast<float>(box.top) / h);
    source.bottom = region.top + spanY * (static_cast<float>(box.bottom) / h);
    return source;
}

bool mostlyInside(const PageBox& inner, const std::vector<PageBox>& boxes)
{
    const std::int64_t area =
        std::int64_t{std::max(inner.width(), 0)} * std::max(inner.height(), 0);
    for (const PageBox& box : boxes) {
        const std::int64_t w = std::min(inner.right, box.right) - std::max(inner.left, box.left);
        const std::int64_t h = std::min(inner.bottom, box.bottom) - std::max(inner.top, box.top);
        if (w > 0 && h > 0 && w * h * 10 >= area * 9) {
            return true;
        }
    }
    return false;
}

// The block's crop of the page, scaled by factor (and thickened); its size is bounded like every
// stage image, so a misread size cannot exhaust memory.
Image scaledCrop(const Image& page, const PageBox& box, double& factor, const ReflowLayout& layout)
{
    const double samples = static_cast<double>(box.width()) * box.height() * page.spectrum();
    const double bound = static_cast<double>(maxStageSamples);
    if (samples * factor * factor > bound) {
        factor = std::sqrt(bound / std::max(samples, 1.0));
    }
    Image crop = page.get_crop(box.left, box.top, box.right - 1, box.bottom - 1);
    const int w = std::max(1, static_cast<int>(std::lround(box.width() * factor)));
    const int h = std::max(1, static_cast<int>(std::lround(box.height() * factor)));
    if (w != crop.width() || h != crop.height()) {
        (void)resizeImage(crop, w, h, layout.filterIndex); // a failure leaves white, reported
    }
    if (layout.thicken > 1) {
        erodeImage(crop, layout.thicken);
    }
    return crop;
}

struct LineFacts
{
    const PageLine* line;
    int left;
    int right;
    int xHeight;
    int baseline; // the row after the body
};

class PageFlowMaker
{
public:
    PageFlowMaker(const Image& pageImage,
                  const FlowSource& pageRegion,
                  std::int32_t page,
                  const ReflowLayout& reflowLayout,
                  const std::vector<PageBox>& boxesLeftOut,
                  const std::vector<LayerWord>& pageWords)
        : image(pageImage), region(pageRegion), sourcePage(page), layout(reflowLayout),
          leaveOut(boxesLeftOut), layerWords(pageWords)
    {
    }

    PageFlow make(const PageModel& model)
    {
        bodyXHeight = bodySize(model);
        bodyLineHeight = model.lineHeight;
        // A block across the page (a one-column page's, a title) belongs to the page's whole
        // width: a line of code alone in its block does not end full, and what follows it is a
        // paragraph of its own.
        PageBox across{image.width(), 0, 0, 0};
        for (const PageSection& section : model.sections) {
            across.left = std::min(across.left, section.box.left);
            across.right = std::max(across.right, section.box.right);
        }
        pageFactor = bodyXHeight > 0
                         ? std::clamp(layout.targetXHeight / bodyXHeight, minScale, maxScale)
                         : std::clamp(layout.pictureScale, minScale, maxScale);
        for (const PageBlock& block : model.blocks) {
            const PageBox box = clipped(block.box, image);
            if (box.empty() || mostlyInside(box, leaveOut)) {
                continue;
            }
            PageBox column = block.box;
            if (block.section >= 0 &&
                static_cast<std::size_t>(block.section) < model.sections.size()) {
                const auto& columns =
                    model.sections[static_cast<std::size_t>(block.section)].columns;
                if (block.column >= 0 && static_cast<std::size_t>(block.column) < columns.size()) {
                    column = columns[static_cast<std::size_t>(block.column)];
                }
                if (columns.size() == 1 && across.right > across.left) {
                    column.left = across.left;
                    column.right = across.right;
                }
            }
            const std::size_t before = flow.elements.size();
            if (block.kind != BlockKind::text || !addText(block, box, column)) {
                addPicture(box, block.preformatted ? box.left - column.left : -1);
            }
            // A running head or foot that is shown is a line of its own: no paragraph goes on
            // from it or into it.
            const auto same = [&](const PageBand& band) {
                return band.found && band.box.left == block.box.left &&
                       band.box.top == block.box.top && band.box.right == block.box.right &&
                       band.box.bottom == block.box.bottom;
            };
            if (same(model.head) || same(model.foot)) {
                for (std::size_t i = before; i < flow.elements.size(); ++i) {
                    flow.elements[i].paragraph.mayContinue = false;
                    flow.elements[i].paragraph.endsFull = false;
                }
            }
        }
        return std::move(flow);
    }

private:
    // The x-height of the page's body text: the most common size, weighted by line width.
    int bodySize(const PageModel& model) const
    {
        std::vector<std::pair<int, int>> sizes; // x-height, width
        std::int64_t total = 0;
        for (const PageBlock& block : model.blocks) {
            if (block.kind != BlockKind::text) {
                continue;
            }
            for (const PageLine& line : block.lines) {
                if (line.xHeight > 2 && !line.box.empty()) {
                    sizes.emplace_back(line.xHeight, line.box.width());
                    total += line.box.width();
                }
            }
        }
        if (sizes.empty()) {
            return 0;
        }
        std::sort(sizes.begin(), sizes.end());
        std::int64_t seen = 0;
        for (const auto& [size, width] : sizes) {
            seen += width;
            if (seen * 2 >= total) {
                return size;
            }
        }
        return sizes.back().first;
    }

    int addSource(const PageBox& box)
    {
        flow.sources.push_back(sourceOf(box, image, region, sourcePage));
        return static_cast<int>(flow.sources.size()) - 1;
    }

    int availableWidth() const { return std::max(1, layout.screenWidth - 2 * layout.margin); }
    int availableHeight() const { return std::max(1, layout.screenHeight - 2 * layout.margin); }

    // False when the block cannot be read as text: it is then shown as a picture.
    // columnLeft: where the block's column begins, which tells whether a block of one line is
    // indented.
    bool addText(const PageBlock& block, const PageBox& box, const PageBox& column)
    {
        const int columnLeft = column.left;
        std::vector<LineFacts> lines;
        for (const PageLine& line : block.lines) {
            const PageBox lineBox = clipped(line.box, image);
            if (lineBox.empty() || mostlyInside(lineBox, leaveOut)) {
                continue;
            }
            const auto [bodyTop, bodyEnd] = lineBody(image, lineBox);
            const int xh = line.xHeight > 2 ? line.xHeight : bodyEnd - bodyTop;
            lines.push_back(LineFacts{&line, lineBox.left, lineBox.right, xh, bodyEnd});
        }
        if (lines.empty()) {
            return false;
        }
        std::vector<int> heights;
        for (const LineFacts& facts : lines) {
            heights.push_back(facts.xHeight);
        }
        const int xh = median(heights, 0);
        if (xh < 3) {
            return false; // dust or rules, not letters
        }
        // Body-size and smaller text reads at the asked size; headings keep their larger size.
        int reference = bodyXHeight > 0 ? std::min(xh, bodyXHeight) : xh;
        // One line's x-height is measured on few letters (a capital or two, an index entry and
        // its numbers): a line as tall as the page's lines is body text.
        if (lines.size() == 1 && xh < bodyXHeight && bodyLineHeight > 0 &&
            lines.front().line->box.height() * 10 >= bodyLineHeight * 9) {
            reference = bodyXHeight;
        }
        double factor = std::clamp(layout.targetXHeight / reference, minScale, maxScale);
        const Image scaled = scaledCrop(image, box, factor, layout);

        std::vector<int> lefts;
        std::vector<int> pitches;
        int columnRight = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            lefts.push_back(lines[i].left);
            columnRight = std::max(columnRight, lines[i].right);
            if (i > 0) {
                pitches.push_back(lines[i].baseline - lines[i - 1].baseline);
            }
        }
        if (lines.size() == 1) {
            columnRight = std::max(columnRight, column.right); // one line tells no edge
        }
        const int blockLeft =
            lines.size() > 1 ? median(lefts, box.left) : std::min(columnLeft, lines.front().left);
        const int lineHeight = lines.front().line->box.height();
        int pitch = median(pitches, 0);
        if (pitch < xh || pitch > 4 * std::max(lineHeight, xh)) {
            pitch = std::max(lineHeight, xh * 2) * 6 / 5;
        }
        const auto large = [&](const LineFacts& facts) {
            return bodyXHeight > 0 && facts.xHeight * 100 >= bodyXHeight * 115;
        };
        // A heading set close above its first paragraph shares its block: the large lines that
        // open a block of body-size lines are a paragraph of their own.
        std::size_t leading = 0;
        while (leading < lines.size() && leading < 3 && large(lines[leading])) {
            ++leading;
        }
        const bool headingFirst =
            leading > 0 && leading < lines.size() &&
            std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(leading), lines.end(), large);
        const bool heading =
            headingFirst || (bodyXHeight > 0 && xh * 100 >= bodyXHeight * 115 && lines.size() <= 3);
        bool paragraphHeading = heading;
        const int full = 5 * xh / 2; // a line ending this close to the column's right is full

        // The lines that end an index or contents entry: those with a leader, and after one the
        // lines of nothing but more page numbers ("40, 43, 45, 49").
        std::vector<bool> endsEntry(lines.size(), false);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::vector<PageWord>& words = lines[i].line->words;
            const bool leader =
                std::any_of(words.begin(), words.end(), [](const PageWord& w) { return w.leader; });
            const bool numbers =
                !words.empty() && std::all_of(words.begin(), words.end(), [](const PageWord& w) {
                    return !w.text.empty() &&
                           std::all_of(w.text.begin(), w.text.end(), [](char16_t c) {
                               return (c >= u'0' && c <= u'9') || c == u',' || c == u'-' ||
                                      c == u'\u2013';
                           });
                });
            endsEntry[i] = leader || (i > 0 && endsEntry[i - 1] && numbers);
        }
        FlowParagraph paragraph;
        int firstLeft = 0;
        int secondLeft = -1;
        int lineCount = 0;
        auto finishParagraph = [&](bool last, const LineFacts& lastLine) {
            if (paragraph.words.empty()) {
                return;
            }
            const bool entry = std::any_of(paragraph.words.begin(),
                                           paragraph.words.end(),
                                           [](const FlowWord& w) { return w.leader; });
            // A contents entry is indented by its level: from the block's leftmost entry (the
            // chapters'), where most entries (the sections') stand further in.
            int indentSource = secondLeft >= 0 ? firstLeft - secondLeft : firstLeft - blockLeft;
            if (entry && secondLeft < 0) {
                indentSource = firstLeft - *std::min_element(lefts.begin(), lefts.end());
            }
            paragraph.indent = clampInt(
                static_cast<int>(std::lround(indentSource * factor)), 0, availableWidth() / 3);
            paragraph.endsFull = last && lastLine.right >= columnRight - full;
            std::vector<int> gaps;
            for (const FlowWord& word : paragraph.words) {
                if (word.gapBefore > 0) {
                    gaps.push_back(word.gapBefore);
                }
            }
            const int scaledXh = std::max(1, static_cast<int>(std::lround(xh * factor)));
            paragraph.xHeight = scaledXh;
            paragraph.wordGap =
                std::max(median(gaps, scaledXh * 7 / 10), std::max(1, scaledXh * 3 / 10));
            paragraph.pitch = std::max(1, static_cast<int>(std::lround(pitch * factor)));
            paragraph.keepWithNext = paragraphHeading;
            if (entry) {
                // An entry of a contents or index ends with its page numbers: it neither goes on
                // nor is gone on from.
                paragraph.mayContinue = false;
                paragraph.endsFull = false;
            }
            FlowElement element;
            element.paragraph = std::move(paragraph);
            flow.elements.push_back(std::move(element));
            paragraph = FlowParagraph{};
        };

        for (std::size_t i = 0; i < lines.size(); ++i) {
            const LineFacts& facts = lines[i];
            bool starts = i == 0;
            if (!starts) {
                const LineFacts& previous = lines[i - 1];
                const bool gap = facts.baseline - previous.baseline > pitch * 3 / 2;
                const bool shortBefore = previous.right < columnRight - full;
                const bool moved = lineCount >= 2 && std::abs(facts.left - secondLeft) > xh * 4 / 5;
                const bool afterLeader = endsEntry[i - 1];
                const bool afterHeading = headingFirst && i == leading;
                starts = gap || shortBefore || moved || afterLeader || afterHeading;
                if (starts) {
                    finishParagraph(false, previous);
                    paragraphHeading = paragraphHeading && !afterHeading;
                    paragraph.spaceBefore =
                        gap ? static_cast<int>(std::lround(pitch * factor / 2)) : 0;
                }
            } else {
                paragraph.spaceBefore =
                    static_cast<int>(std::lround(pitch * factor * (heading ? 1.0 : 0.5)));
                paragraph.mayContinue = facts.left <= blockLeft + xh * 4 / 5 && !heading;
            }
            if (starts) {
                firstLeft = facts.left;
                secondLeft = -1;
                lineCount = 0;
            } else if (lineCount == 1) {
                secondLeft = facts.left;
            }
            ++lineCount;
            addWords(facts, box, factor, scaled, paragraph);
        }
        finishParagraph(true, lines.back());
        return true;
    }

    void addWords(const LineFacts& facts,
                  const PageBox& blockBox,
                  double factor,
                  const Image& scaled,
                  FlowParagraph& paragraph)
    {
        const PageLine& line = *facts.line;
        const PageBox lineBox = clipped(line.box, image);
        const int source = addSource(lineBox);
        const auto toScaled = [&](int v, int origin, bool up) {
            const double s = (v - origin) * factor;
            return static_cast<int>(up ? std::ceil(s) : std::floor(s));
        };
        const int y0 = clampInt(toScaled(lineBox.top, blockBox.top, false), 0, scaled.height() - 1);
        const int y1 =
            clampInt(toScaled(lineBox.bottom, blockBox.top, true), y0 + 1, scaled.height());
        const int baseline =
            clampInt(static_cast<int>(std::lround((facts.baseline - blockBox.top) * factor)) - y0,
                     0,
                     y1 - y0);
        std::vector<PageWord> words = line.words;
        if (words.empty()) {
            words.push_back(PageWord{lineBox, {}});
        }
        std::sort(words.begin(), words.end(), [](const PageWord& a, const PageWord& b) {
            return a.box.left < b.box.left;
        });
        int previousRight = -1;
        for (const PageWord& word : words) {
            const PageBox wordBox{std::max(word.box.left, lineBox.left),
                                  lineBox.top,
                                  std::min(word.box.right, lineBox.right),
                                  lineBox.bottom};
            if (wordBox.width() <= 0) {
                continue;
            }
            const int x0 =
                clampInt(toScaled(wordBox.left, blockBox.left, false), 0, scaled.width() - 1);
            const int x1 =
                clampInt(toScaled(wordBox.right, blockBox.left, true), x0 + 1, scaled.width());
            FlowWord flowWord;
            flowWord.image = scaled.get_crop(x0, y0, x1 - 1, y1 - 1);
            if (word.leader) {
                makeLeader(flowWord);
            }
            flowWord.baseline = baseline;
            flowWord.gapBefore =
                previousRight < 0
                    ? 0
                    : std::max(
                          1,
                          static_cast<int>(std::lround((wordBox.left - previousRight) * factor)));
            flowWord.source = source;
            flowWord.box = sourceOf(word.box, image, region, sourcePage);
            flowWord.text = word.text;
            previousRight = wordBox.right;
            paragraph.words.push_back(std::move(flowWord));
        }
    }

    // Turns a leader's picture into one of its dots and their pitch; a leader whose dots cannot
    // be told apart stays the picture it is.
    static void makeLeader(FlowWord& word)
    {
        const Image& image = word.image;
        std::vector<std::pair<int, int>> dots; // first column, column after the last
        int from = -1;
        for (int x = 0; x <= image.width(); ++x) {
            bool inked = false;
            for (int y = 0; x < image.width() && y < image.height() && !inked; ++y) {
                inked = isInk(image, x, y);
            }
            if (inked && from < 0) {
                from = x;
            } else if (!inked && from >= 0) {
                dots.emplace_back(from, x);
                from = -1;
            }
        }
        if (dots.size() < 2) {
            return;
        }
        const int pitch =
            (dots.back().first - dots.front().first) / static_cast<int>(dots.size() - 1);
        const int dotWidth = dots.front().second - dots.front().first;
        if (pitch <= dotWidth) {
            return;
        }
        word.image =
            image.get_crop(dots.front().first, 0, dots.front().second - 1, image.height() - 1);
        word.leader = true;
        word.leaderPitch = pitch;
    }

    // Whether any pixel of box is ink: text without ink under it (invisible, covered) is not
    // what the picture shows.
    bool inked(const PageBox& box, int threshold) const
    {
        for (int y = box.top; y < box.bottom; ++y) {
            for (int x = box.left; x < box.right; ++x) {
                for (int c = 0; c < image.spectrum(); ++c) {
                    if (image(x, y, 0, c) < threshold) {
                        return true;
                    }
                }
            }
        }
        return false;
    }

    // The words whose centre lies in box, on the ink, as boxes of its picture scaled by factor.
    std::vector<PictureWord> wordsIn(const PageBox& box, double factor, int threshold) const
    {
        std::vector<PictureWord> inside;
        for (const LayerWord& word : layerWords) {
            const int cx = (word.box.left + word.box.right) / 2;
            const int cy = (word.box.top + word.box.bottom) / 2;
            if (word.text.empty() || cx < box.left || cx >= box.right || cy < box.top ||
                cy >= box.bottom) {
                continue;
            }
            const PageBox clipped{std::max(word.box.left, box.left),
                                  std::max(word.box.top, box.top),
                                  std::min(word.box.right, box.right),
                                  std::min(word.box.bottom, box.bottom)};
            if (clipped.empty() || !inked(clipped, threshold)) {
                continue;
            }
            // Rounded outward, as the picture's own pixels cover the word's.
            const auto scaledAt = [&](int v, int origin, bool up) {
                const double s = (v - origin) * factor;
                return static_cast<int>(up ? std::ceil(s) : std::floor(s));
            };
            inside.push_back(PictureWord{PageBox{scaledAt(clipped.left, box.left, false),
                                                 scaledAt(clipped.top, box.top, false),
                                                 scaledAt(clipped.right, box.left, true),
                                                 scaledAt(clipped.bottom, box.top, true)},
                                         sourceOf(word.box, image, region, sourcePage),
                                         word.text});
        }
        return inside;
    }

    void addPicture(const PageBox& box, int indent = -1)
    {
        double factor = std::min(pageFactor, static_cast<double>(availableWidth()) / box.width());
        Image scaled = scaledCrop(image, box, factor, layout);
        const int limit = availableHeight();
        const int threshold = 255 - jobWhiteThreshold;
        std::vector<PictureWord> pictureWords = wordsIn(box, factor, threshold);
        int top = 0;
        while (top < scaled.height()) {
            int end = scaled.height();
            if (end - top > limit) {
                // Cut at the row with the least ink in the lower half of the screen, the lowest of
                // equal ones, so that a tall figure or table breaks between its rows.
                int best = top + limit;
                int bestInk = std::numeric_limits<int>::max();
                for (int y = top + limit; y > top + limit / 2; --y) {
                    int ink = 0;
                    for (int x = 0; x < scaled.width(); ++x) {
                        for (int c = 0; c < scaled.spectrum(); ++c) {
                            if (scaled(x, y - 1, 0, c) < threshold) {
                                ++ink;
                                break;
                            }
                        }
                    }
                    if (ink < bestInk) {
                        best = y;
                        bestInk = ink;
                    }
                    if (ink == 0) {
                        break;
                    }
                }
                end = best;
            }
            FlowElement element;
            element.isPicture = true;
            element.picture.image = scaled.get_crop(0, top, scaled.width() - 1, end - 1);
            if (indent >= 0) {
                element.picture.indent = static_cast<int>(std::lround(indent * factor));
            }
            const double rowsPerSource = static_cast<double>(scaled.height()) / box.height();
            const PageBox part{box.left,
                               box.top + static_cast<int>(std::floor(top / rowsPerSource)),
                               box.right,
                               box.top + static_cast<int>(std::ceil(end / rowsPerSource))};
            element.picture.source = addSource(part);
            // A word cut between two pieces goes with the one that shows most of its rows.
            const bool lastPiece = end >= scaled.height();
            for (PictureWord& word : pictureWords) {
                const int middle = (word.box.top + word.box.bottom) / 2;
                if (!word.text.empty() && (middle < end || lastPiece)) {
                    element.picture.words.push_back(
                        PictureWord{PageBox{word.box.left,
                                            std::max(word.box.top - top, 0),
                                            std::min(word.box.right, scaled.width()),
                                            std::min(word.box.bottom - top, end - top)},
                                    word.source,
                                    std::move(word.text)});
                    word.text.clear();
                }
            }
            flow.elements.push_back(std::move(element));
            top = end;
        }
    }

    const Image& image;
    const FlowSource& region;
    std::int32_t sourcePage;
    const ReflowLayout& layout;
    const std::vector<PageBox>& leaveOut;
    const std::vector<LayerWord>& layerWords;
    int bodyXHeight = 0;
    int bodyLineHeight = 0;
    double pageFactor = 1.0;
    PageFlow flow;
};

// Draws picture with its top-left corner at (x, y), keeping the darker sample of the two, so that
// the white around one word never covers its neighbour's ink.
void drawDarker(Image& screen, const Image& picture, int x, int y)
{
    const int x0 = std::max(x, 0);
    const int y0 = std::max(y, 0);
    const int x1 = std::min(x + picture.width(), screen.width());
    const int y1 = std::min(y + picture.height(), screen.height());
    for (int c = 0; c < screen.spectrum(); ++c) {
        const int from = std::min(c, picture.spectrum() - 1);
        for (int row = y0; row < y1; ++row) {
            unsigned char* target = screen.data(0, row, 0, c);
            const unsigned char* source = picture.data(0, row - y, 0, from);
            for (int col = x0; col < x1; ++col) {
                target[col] = std::min(target[col], source[col - x]);
            }
        }
    }
}

// A leader of width columns: its dot drawn every pitch columns from first on, none cut.
Image dottedLeader(const FlowWord& leader, int width, int first)
{
    const Image& dot = leader.image;
    Image out(std::max(width, 1), std::max(dot.height(), 1), 1, std::max(dot.spectrum(), 1), 255);
    const int pitch = std::max(leader.leaderPitch, 1);
    for (int x = std::max(first, 0); x + dot.width() <= out.width(); x += pitch) {
        drawDarker(out, dot, x, 0);
    }
    return out;
}

} // namespace

PageFlow makePageFlow(const Image& page,
                      const PageModel& model,
                      const FlowSource& region,
                      const ReflowLayout& layout,
                      const std::vector<PageBox>& leaveOut,
                      const std::vector<LayerWord>& words)
{
    if (page.is_empty()) {
        return {};
    }
    PageFlowMaker maker(page, region, region.sourcePage, layout, leaveOut, words);
    return maker.make(model);
}

ReflowLayout reflowLayoutFor(const ConversionSettings& settings)
{
    ReflowLayout layout;
    layout.screenWidth = settings.pageWidth;
    layout.screenHeight = settings.pageHeight;
    // About 3 mm on today's screens: a reader's own margin is small, and every column counts.
    layout.margin = std::max(2, std::min(settings.pageWidth, settings.pageHeight) * 3 / 100);
    const double dpi = settings.screenDpi > 0 ? settings.screenDpi : 300.0;
    layout.targetXHeight = static_cast<double>(settings.textSize) / 72.0 * dpi * xHeightPerEm;
    layout.justify = settings.alignJustify;
    layout.filterIndex = settings.filterIndex;
    layout.thicken = std::max(1, settings.thicken);
    layout.spectrum = settings.grayscale ? 1 : 3;
    return layout;
}

StageItem reflowItem(const ConversionSettings& settings,
                     std::int32_t key,
                     const SourceRegion& region,
                     const Image& trimmed,
                     const PageModel& model,
                     const std::vector<PageBox>& leaveOut,
                     const std::vector<LayerWord>& words)
{
    ReflowLayout layout = reflowLayoutFor(settings);
    if (!trimmed.is_empty()) {
        // A page without text is fitted to the width, never enlarged.
        layout.pictureScale =
            std::min(1.0,
                     static_cast<double>(std::max(1, layout.screenWidth - 2 * layout.margin)) /
                         trimmed.width());
    }
    const FlowSource place{
        keyPage(settings, key), region.left, region.top, region.right, region.bottom};
    StageItem item;
    item.key = key;
    item.region = region;
    item.reflow.active = true;
    item.reflow.flow = makePageFlow(trimmed, model, place, layout, leaveOut, words);
    return item;
}

ScreenFiller::ScreenFiller(const ReflowLayout& reflowLayout) : layout(reflowLayout) {}

std::vector<ReflowScreen> ScreenFiller::add(PageFlow flow)
{
    std::vector<ReflowScreen> done;
    const auto base = static_cast<std::int32_t>(sources.size());
    sources.insert(sources.end(), flow.sources.begin(), flow.sources.end());
    for (FlowElement& element : flow.elements) {
        if (element.isPicture) {
            closeParagraph(done);
            element.picture.source += base;
            placePicture(std::move(element.picture), done);
            continue;
        }
        FlowParagraph& next = element.paragraph;
        for (FlowWord& word : next.words) {
            word.source += base;
        }
        const bool sameSize = std::abs(next.xHeight - open.xHeight) * 5 <= open.xHeight;
        if (paragraphOpen && next.mayContinue && open.endsFull && sameSize && !open.keepWithNext &&
            !next.keepWithNext && !next.words.empty()) {
            // The paragraph goes on from the previous column or page.
            next.words.front().gapBefore = 0;
            open.words.insert(open.words.end(),
                              std::make_move_iterator(next.words.begin()),
                              std::make_move_iterator(next.words.end()));
            open.endsFull = next.endsFull;
        } else {
            closeParagraph(done);
            open = std::move(next);
            paragraphOpen = true;
            openNext = 0;
            openFirstLine = true;
        }
        breakLines(false, done);
    }
    return done;
}

std::vector<ReflowScreen> ScreenFiller::finish()
{
    std::vector<ReflowScreen> done;
    closeParagraph(done);
    if (!held.empty()) {
        placeHeld(0, done);
    }
    if (!screenEmpty) {
        done.push_back(std::move(screen));
        screen = ReflowScreen{};
        screenEmpty = true;
    }
    return done;
}

void ScreenFiller::closeParagraph(std::vector<ReflowScreen>& done)
{
    if (paragraphOpen) {
        breakLines(true, done);
        paragraphOpen = false;
        open = FlowParagraph{};
        openNext = 0;
    }
}

void ScreenFiller::breakLines(bool final, std::vector<ReflowScreen>& done)
{
    const int width = std::max(1, layout.screenWidth - 2 * layout.margin);
    const int height = std::max(1, layout.screenHeight - 2 * layout.margin);
    std::vector<FlowWord>& words = open.words;
    while (openNext < words.size()) {
        // A contents entry too long for a line goes on under its own first word.
        const bool entry = std::any_of(words.begin() + static_cast<std::ptrdiff_t>(openNext),
                                       words.end(),
                                       [](const FlowWord& w) { return w.leader; });
        const int indent = openFirstLine || entry ? open.indent : 0;
        const int available = std::max(1, width - indent);
        // A word wider than a line, or taller than a screen, is made smaller to fit alone.
        FlowWord& first = words[openNext];
        if (first.image.width() > available || first.image.height() > height) {
            const double shrink = std::min(static_cast<double>(available) / first.image.width(),
                                           static_cast<double>(height) / first.image.height());
            const int w = std::max(1, static_cast<int>(first.image.width() * shrink));
            const int h = std::max(1, static_cast<int>(first.image.height() * shrink));
            (void)resizeImage(first.image, w, h, layout.filterIndex);
            first.baseline = static_cast<int>(first.baseline * shrink);
        }
        // A gap narrower than three fifths of a space is no space: a change of face inside a
        // word ("mode(x)", a footnote mark and its full stop). It keeps its width and is never
        // a place to break the line or to stretch it.
        const auto joined = [&](std::size_t i) {
            return words[i].gapBefore > 0 && words[i].gapBefore * 5 < open.wordGap * 3;
        };
        // A leader goes on the line of its page numbers, with room for three of its dots at least;
        // they go together to the next line when the entry's last words leave too little. A
        // leader and numbers wider than a line are set as words.
        std::size_t leader = openNext;
        while (leader < words.size() && !words[leader].leader) {
            ++leader;
        }
        int tail = 0; // the words after the leader, with their gaps
        for (std::size_t i = leader + 1; i < words.size(); ++i) {
            tail += (i == leader + 1 ? 0
                     : joined(i)     ? words[i].gapBefore
                                     : open.wordGap) +
                    words[i].image.width();
        }
        const int leaderRoom =
            leader < words.size() ? 3 * words[leader].leaderPitch + open.wordGap + tail : 0;
        if (leader < words.size() && leaderRoom > width) {
            words[leader].image = dottedLeader(words[leader], 3 * words[leader].leaderPitch, 0);
            words[leader].leader = false;
            leader = words.size();
        }
        bool hasLeader = false;
        std::size_t end = openNext;
        std::size_t lastSpace = openNext; // the last word of the line that follows a space
        int natural = 0;
        while (end < words.size()) {
            const int gap = end == openNext ? 0 : joined(end) ? words[end].gapBefore : open.wordGap;
            if (end == leader) {
                if (end > openNext && natural + gap + leaderRoom > available) {
                    break;
                }
                hasLeader = true;
                end = words.size();
                break;
            }
            if (end > openNext && natural + gap + words[end].image.width() > available) {
                if (joined(end) && lastSpace > openNext) {
                    end = lastSpace; // the joined run goes to the next line whole
                }
                break;
            }
            if (end > openNext && !joined(end)) {
                lastSpace = end;
            }
            natural += gap + words[end].image.width();
            ++end;
        }
        std::vector<int> gaps;
        std::vector<bool> stretches;
        natural = 0;
        const std::size_t plainEnd = hasLeader ? leader : end;
        for (std::size_t i = openNext; i < plainEnd; ++i) {
            const bool join = i > openNext && joined(i);
            gaps.push_back(i == openNext ? 0 : join ? words[i].gapBefore : open.wordGap);
            stretches.push_back(i > openNext && !join);
            natural += gaps.back() + words[i].image.width();
        }
        const bool last = end == words.size();
        if (last && !final) {
            return; // more words may follow from the next page or column
        }
        Line line;
        line.pitch = open.pitch;
        line.keepWithNext = open.keepWithNext || (entry && !last); // an entry stays whole
        line.spaceBefore = openFirstLine ? open.spaceBefore : 0;
        // Justified lines end at the margin, unless that would stretch their spaces beyond three
        // times their width (a line of two long words reads better ragged). A heading stays
        // ragged: its few words spread over the width read as separate words.
        int extra = 0;
        const int spaces = static_cast<int>(std::count(stretches.begin(), stretches.end(), true));
        if (layout.justify && !open.keepWithNext && !last && spaces > 0 && leader >= words.size() &&
            available - natural <= spaces * open.wordGap * 3) {
            extra = std::max(0, available - natural);
        }
        int x = layout.margin + indent;
        int spacesSeen = 0;
        for (std::size_t i = openNext; i < plainEnd; ++i) {
            const std::size_t k = i - openNext;
            x += gaps[k];
            if (stretches[k] && extra > 0) {
                ++spacesSeen;
                x += extra / spaces + (spacesSeen <= extra % spaces ? 1 : 0);
            }
            FlowWord& word = words[i];
            line.ascent = std::max(line.ascent, word.baseline);
            line.descent = std::max(line.descent, word.image.height() - word.baseline);
            line.x.push_back(x);
            x += word.image.width();
            line.words.push_back(std::move(word));
        }
        if (hasLeader) {
            // The numbers end at the right margin; the dots fill the room before them, on columns
            // every pitch from the margin, so that the dots of the lines above and below align.
            int right = layout.margin + width - tail;
            const int start = x + (leader > openNext ? open.wordGap : 0);
            const int stop = right - open.wordGap;
            FlowWord& dots = words[leader];
            const int firstDot = layout.margin + (start - layout.margin + dots.leaderPitch - 1) /
                                                     dots.leaderPitch * dots.leaderPitch;
            FlowWord filled = dots;
            filled.image = dottedLeader(dots, std::max(1, stop - start), firstDot - start);
            line.ascent = std::max(line.ascent, filled.baseline);
            line.descent = std::max(line.descent, filled.image.height() - filled.baseline);
            line.x.push_back(start);
            line.words.push_back(std::move(filled));
            for (std::size_t i = leader + 1; i < end; ++i) {
                right += i == leader + 1 ? 0 : joined(i) ? words[i].gapBefore : open.wordGap;
                FlowWord& word = words[i];
                line.ascent = std::max(line.ascent, word.baseline);
                line.descent = std::max(line.descent, word.image.height() - word.baseline);
                line.x.push_back(right);
                right += word.image.width();
                line.words.push_back(std::move(word));
            }
        }
        openNext = end;
        openFirstLine = false;
        placeLine(std::move(line), done);
    }
    if (openNext >= words.size()) {
        words.clear();
        openNext = 0;
    }
}

std::int32_t ScreenFiller::baselineFor(const Line& line) const
{
    if (screenEmpty) {
        return layout.margin + line.ascent;
    }
    std::int32_t baseline = used + line.spaceBefore + line.ascent;
    if (lastBaseline >= 0) {
        baseline = std::max(baseline, lastBaseline + line.pitch);
    }
    return baseline;
}

void ScreenFiller::placeLine(Line line, std::vector<ReflowScreen>& done)
{
    if (line.keepWithNext) {
        held.push_back(std::move(line));
        return;
    }
    if (!held.empty()) {
        placeHeld(line.ascent + line.descent + std::max(line.pitch - line.ascent - line.descent, 0),
                  done);
    }
    ensureScreen();
    std::int32_t baseline = baselineFor(line);
    if (baseline + line.descent > layout.screenHeight - layout.margin && !screenEmpty) {
        startScreen(done);
        baseline = baselineFor(line);
    }
    drawLine(line, baseline);
    used = baseline + line.descent;
    lastBaseline = baseline;
    screenEmpty = false;
}

void ScreenFiller::placeHeld(std::int32_t rowsAfter, std::vector<ReflowScreen>& done)
{
    ensureScreen();
    // Where the held lines and what follows them would end on this screen.
    std::int32_t end = 0;
    {
        std::int32_t u = used;
        std::int32_t b = lastBaseline;
        bool empty = screenEmpty;
        for (const Line& line : held) {
            std::int32_t baseline =
                empty ? layout.margin + line.ascent : u + line.spaceBefore + line.ascent;
            if (!empty && b >= 0) {
                baseline = std::max(baseline, b + line.pitch);
            }
            u = baseline + line.descent;
            b = baseline;
            empty = false;
        }
        end = u + rowsAfter;
    }
    if (end > layout.screenHeight - layout.margin && !screenEmpty) {
        startScreen(done);
    }
    std::vector<Line> lines = std::move(held);
    held.clear();
    for (Line& line : lines) {
        std::int32_t baseline = baselineFor(line);
        if (baseline + line.descent > layout.screenHeight - layout.margin && !screenEmpty) {
            startScreen(done); // headings taller than a screen: at least never cut
            baseline = baselineFor(line);
        }
        drawLine(line, baseline);
        used = baseline + line.descent;
        lastBaseline = baseline;
        screenEmpty = false;
    }
}

void ScreenFiller::placePicture(FlowPicture picture, std::vector<ReflowScreen>& done)
{
    const int gap = std::max(1, layout.margin / 2);
    if (!held.empty()) {
        placeHeld(picture.image.height() + gap, done);
    }
    ensureScreen();
    std::int32_t top = screenEmpty ? layout.margin : used + gap;
    if (top + picture.image.height() > layout.screenHeight - layout.margin && !screenEmpty) {
        startScreen(done);
        top = layout.margin;
    }
    int x = std::max(0, (layout.screenWidth - picture.image.width()) / 2);
    if (picture.indent >= 0) {
        x = layout.margin +
            std::max(0,
                     std::min(picture.indent,
                              layout.screenWidth - 2 * layout.margin - picture.image.width()));
    }
    drawDarker(screen.image, picture.image, x, top);
    noteSource(picture.source);
    for (PictureWord& word : picture.words) {
        screen.words.push_back(ShownWord{
            word.source,
            PageBox{
                x + word.box.left, top + word.box.top, x + word.box.right, top + word.box.bottom},
            std::move(word.text)});
    }
    used = top + picture.image.height() + gap;
    lastBaseline = -1;
    screenEmpty = false;
}

void ScreenFiller::ensureScreen()
{
    if (screen.image.is_empty()) {
        screen.image.assign(layout.screenWidth, layout.screenHeight, 1, layout.spectrum, 255);
        screenEmpty = true;
        used = layout.margin;
        lastBaseline = -1;
    }
}

void ScreenFiller::startScreen(std::vector<ReflowScreen>& done)
{
    if (!screenEmpty) {
        done.push_back(std::move(screen));
    }
    screen = ReflowScreen{};
    ensureScreen();
}

void ScreenFiller::noteSource(std::int32_t source)
{
    if (source < 0 || static_cast<std::size_t>(source) >= sources.size()) {
        return;
    }
    const FlowSource& shown = sources[static_cast<std::size_t>(source)];
    if (screen.shows.empty()) {
        screen.sourcePage = shown.sourcePage;
    }
    if (screen.shows.empty() || screen.shows.back().sourcePage != shown.sourcePage ||
        screen.shows.back().top != shown.top || screen.shows.back().left != shown.left) {
        screen.shows.push_back(shown);
    }
}

void ScreenFiller::drawLine(const Line& line, std::int32_t baselineRow)
{
    for (std::size_t i = 0; i < line.words.size(); ++i) {
        const FlowWord& word = line.words[i];
        const int top = baselineRow - word.baseline;
        drawDarker(screen.image, word.image, line.x[i], top);
        noteSource(word.source);
        screen.words.push_back(ShownWord{
            word.box,
            PageBox{line.x[i], top, line.x[i] + word.image.width(), top + word.image.height()},
            word.text});
    }
}
