#include "pagemodel/pagemodel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace {

// Deeper cuts than this, or more cut nodes, leave the rest as it is: a page of noise must not
// make the model's cost grow without bound.
constexpr int maxDepth = 32;
constexpr int maxNodes = 6000;
constexpr std::size_t maxBlockLines = 4000;

// One byte a pixel, 1 for ink, rows packed.
class InkMap
{
public:
    explicit InkMap(const GreyView& page)
        : w(std::max(page.width, 0)), h(std::max(page.height, 0)),
          ink(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0)
    {
        const auto limit = static_cast<unsigned char>(std::clamp(page.inkLimit, 0, 255));
        for (std::int32_t y = 0; y < h; ++y) {
            const unsigned char* row = page.pixels + y * page.rowStride;
            unsigned char* out = &ink[static_cast<std::size_t>(y) * w];
            if (page.bytesPerPixel == 1) {
                for (std::int32_t x = 0; x < w; ++x) {
                    out[x] = row[x] < limit ? 1 : 0;
                }
                continue;
            }
            for (std::int32_t x = 0; x < w; ++x) {
                unsigned char least = 255;
                for (std::int32_t k = 0; k < page.bytesPerPixel; ++k) {
                    least = std::min(least, row[x * page.bytesPerPixel + k]);
                }
                out[x] = least < limit ? 1 : 0;
            }
        }
    }

    const unsigned char* row(std::int32_t y) const { return &ink[static_cast<std::size_t>(y) * w]; }

    // Ink pixels of each row of box.
    std::vector<std::int32_t> rowCounts(const PageBox& box) const
    {
        std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(box.height(), 0)), 0);
        for (std::int32_t y = box.top; y < box.bottom; ++y) {
            const unsigned char* r = row(y);
            std::int32_t sum = 0;
            for (std::int32_t x = box.left; x < box.right; ++x) {
                sum += r[x];
            }
            counts[static_cast<std::size_t>(y - box.top)] = sum;
        }
        return counts;
    }

    // Ink pixels of each column of box.
    std::vector<std::int32_t> columnCounts(const PageBox& box) const
    {
        std::vector<std::int32_t> counts(static_cast<std::size_t>(std::max(box.width(), 0)), 0);
        for (std::int32_t y = box.top; y < box.bottom; ++y) {
            const unsigned char* r = row(y) + box.left;
            for (std::int32_t x = 0; x < box.width(); ++x) {
                counts[static_cast<std::size_t>(x)] += r[x];
            }
        }
        return counts;
    }

    // box shrunk to its ink; empty when it holds none.
    PageBox shrink(const PageBox& box) const
    {
        const std::vector<std::int32_t> rows = rowCounts(box);
        std::int32_t top = 0;
        auto bottom = static_cast<std::int32_t>(rows.size());
        while (top < bottom && rows[static_cast<std::size_t>(top)] == 0) {
            ++top;
        }
        while (bottom > top && rows[static_cast<std::size_t>(bottom - 1)] == 0) {
            --bottom;
        }
        if (top == bottom) {
            return {};
        }
        PageBox inner{box.left, box.top + top, box.right, box.top + bottom};
        const std::vector<std::int32_t> columns = columnCounts(inner);
        std::int32_t left = 0;
        auto right = static_cast<std::int32_t>(columns.size());
        while (left < right && columns[static_cast<std::size_t>(left)] == 0) {
            ++left;
        }
        while (right > left && columns[static_cast<std::size_t>(right - 1)] == 0) {
            --right;
        }
        return {box.left + left, inner.top, box.left + right, inner.bottom};
    }

    std::int64_t inkIn(const PageBox& box) const
    {
        std::int64_t sum = 0;
        for (std::int32_t y = std::max(box.top, 0); y < std::min(box.bottom, h); ++y) {
            const unsigned char* r = row(y);
            for (std::int32_t x = std::max(box.left, 0); x < std::min(box.right, w); ++x) {
                sum += r[x];
            }
        }
        return sum;
    }

    std::int32_t w;
    std::int32_t h;

private:
    std::vector<unsigned char> ink;
};

// A run start .. end - 1 of a profile.
struct Run
{
    std::int32_t start;
    std::int32_t end;
};

// The runs of entries above zero, joined across white gaps of at most join entries.
std::vector<Run> inkRuns(const std::vector<std::int32_t>& profile, std::int32_t join)
{
    std::vector<Run> runs;
    const auto n = static_cast<std::int32_t>(profile.size());
    for (std::int32_t i = 0; i < n;) {
        if (profile[static_cast<std::size_t>(i)] == 0) {
            ++i;
            continue;
        }
        std::int32_t j = i;
        while (j < n && profile[static_cast<std::size_t>(j)] != 0) {
            ++j;
        }
        if (!runs.empty() && i - runs.back().end <= join) {
            runs.back().end = j;
        } else {
            runs.push_back({i, j});
        }
        i = j;
    }
    return runs;
}

// The white runs strictly inside a profile of at least least entries.
std::vector<Run> innerGaps(const std::vector<std::int32_t>& profile, std::int32_t least)
{
    std::vector<Run> gaps;
    const std::vector<Run> runs = inkRuns(profile, 0);
    for (std::size_t i = 1; i < runs.size(); ++i) {
        if (runs[i].start - runs[i - 1].end >= least) {
            gaps.push_back({runs[i - 1].end, runs[i].start});
        }
    }
    return gaps;
}

std::int32_t median(std::vector<std::int32_t> values)
{
    if (values.empty()) {
        return 0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The typical height of a line: row runs are measured in eight upright strips, so that the lines
// of columns whose baselines do not meet are not taken for one tall run.
std::int32_t typicalLineHeight(const InkMap& ink)
{
    std::vector<std::int32_t> heights;
    const std::int32_t strips = 8;
    for (std::int32_t s = 0; s < strips; ++s) {
        const PageBox strip{ink.w * s / strips, 0, ink.w * (s + 1) / strips, ink.h};
        if (strip.empty()) {
            continue;
        }
        for (const Run& run : inkRuns(ink.rowCounts(strip), 0)) {
            if (run.end - run.start >= 3) {
                heights.push_back(run.end - run.start);
            }
        }
    }
    return median(std::move(heights));
}

// A node of the cut tree: a leaf, or its children left to right (vertical) or top to bottom.
struct Node
{
    PageBox box;
    bool vertical = false;
    std::vector<Node> children;
};

class Cutter
{
public:
    Cutter(const InkMap& inkMap, std::int32_t lineHeight) : ink(inkMap), unit(lineHeight)
    {
        gapX = std::max({unit, static_cast<std::int32_t>(std::ceil(ink.w * 0.01)), 2});
        gapY = std::max(static_cast<std::int32_t>(std::ceil(unit * 0.8)), 2);
    }

    std::optional<Node> cut(const PageBox& area, int depth)
    {
        const PageBox box = ink.shrink(area);
        if (box.empty()) {
            return std::nullopt;
        }
        Node node{box, false, {}};
        if (depth >= maxDepth || ++nodes > maxNodes) {
            return node;
        }
        const std::vector<Run> gutters = innerGaps(ink.columnCounts(box), gapX);
        if (!gutters.empty()) {
            node.vertical = true;
            std::int32_t from = box.left;
            for (std::size_t i = 0; i <= gutters.size(); ++i) {
                const std::int32_t to =
                    i < gutters.size() ? box.left + gutters[i].start : box.right;
                if (auto child = cut({from, box.top, to, box.bottom}, depth + 1)) {
                    node.children.push_back(std::move(*child));
                }
                if (i < gutters.size()) {
                    from = box.left + gutters[i].end;
                }
            }
            return node;
        }
        const std::vector<Run> gaps = innerGaps(ink.rowCounts(box), gapY);
        if (!gaps.empty()) {
            std::int32_t from = box.top;
            for (std::size_t i = 0; i <= gaps.size(); ++i) {
                const std::int32_t to = i < gaps.size() ? box.top + gaps[i].start : box.bottom;
                if (auto child = cut({box.left, from, box.right, to}, depth + 1)) {
                    node.children.push_back(std::move(*child));
                }
                if (i < gaps.size()) {
                    from = box.top + gaps[i].end;
                }
            }
        }
        return node;
    }

    std::int32_t gapX = 2;
    std::int32_t gapY = 2;

private:
    const InkMap& ink;
    std::int32_t unit;
    int nodes = 0;
};

// The lines of box: row runs, with specks (dots, accents, the tail of a comma) within a few rows
// joined to their line.
std::vector<PageBox> linesOf(const InkMap& ink, const PageBox& box, std::int32_t unit)
{
    const std::int32_t join = std::max(1, unit / 8);
    std::vector<Run> runs = inkRuns(ink.rowCounts(box), 0);
    std::vector<Run> lines;
    for (const Run& run : runs) {
        const bool speck = run.end - run.start < std::max(2, unit * 3 / 10);
        if (!lines.empty() && run.start - lines.back().end <= join &&
            (speck || lines.back().end - lines.back().start < std::max(2, unit * 3 / 10))) {
            lines.back().end = run.end;
            continue;
        }
        lines.push_back(run);
    }
    std::vector<PageBox> boxes;
    boxes.reserve(lines.size());
    for (const Run& line : lines) {
        boxes.push_back(
            ink.shrink({box.left, box.top + line.start, box.right, box.top + line.end}));
    }
    return boxes;
}

// Rows of the line whose ink reaches 40 percent of its fullest row: the body of the letters.
std::int32_t xHeightOf(const InkMap& ink, const PageBox& line)
{
    const std::vector<std::int32_t> rows = ink.rowCounts(line);
    const std::int32_t most = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    return static_cast<std::int32_t>(std::count_if(
        rows.begin(), rows.end(), [most](std::int32_t n) { return 5 * n >= 2 * most; }));
}

// The rows of the line's body (those whose ink reaches 40 percent of its fullest row): its last
// row is the baseline's.
Run bodyOf(const InkMap& ink, const PageBox& line)
{
    const std::vector<std::int32_t> rows = ink.rowCounts(line);
    const std::int32_t most = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    Run body{0, 0};
    bool found = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (5 * rows[i] >= 2 * most && most > 0) {
            body.start = found ? body.start : static_cast<std::int32_t>(i);
            body.end = static_cast<std::int32_t>(i) + 1;
            found = true;
        }
    }
    return {line.top + body.start, line.top + body.end};
}

double medianOf(std::vector<double> values)
{
    if (values.empty()) {
        return 0.0;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The advance of a fixed-pitch face whose letters glyphs are (the column runs of a line's ink),
// or 0 when they are not set on a regular grid. A typewriter face puts each letter in a cell of
// one width, so that the letters' centres lie a whole number of cells from the first one (more
// than one across a space), off by no more than a fifth of a cell (a bracket's ink sits to one
// side of its cell); a book face's letters are of many widths. Letters that touch (a run wider
// than a cell) tell nothing and are left out.
double glyphPitch(const std::vector<Run>& glyphs, std::int32_t xHeight)
{
    if (glyphs.size() < 8 || xHeight < 4) {
        return 0.0;
    }
    std::vector<double> near;
    for (std::size_t i = 1; i < glyphs.size(); ++i) {
        const double step =
            ((glyphs[i].start + glyphs[i].end) - (glyphs[i - 1].start + glyphs[i - 1].end)) / 2.0;
        if (step >= 0.6 * xHeight && step <= 2.0 * xHeight) {
            near.push_back(step);
        }
    }
    if (near.size() < 6) {
        return 0.0;
    }
    double pitch = medianOf(near);
    std::vector<double> centres;
    for (const Run& glyph : glyphs) {
        if (glyph.end - glyph.start <= 1.3 * pitch) {
            centres.push_back((glyph.start + glyph.end) / 2.0);
        }
    }
    if (centres.size() < 8 || 4 * centres.size() < 3 * glyphs.size()) {
        return 0.0;
    }
    // The grid that fits the centres best: each centre's cell from the current pitch, then the
    // pitch and origin by least squares, twice.
    double origin = centres.front();
    std::vector<double> cells(centres.size(), 0.0);
    for (int round = 0; round < 3; ++round) {
        double sumK = 0.0;
        double sumC = 0.0;
        double sumKK = 0.0;
        double sumKC = 0.0;
        for (std::size_t i = 0; i < centres.size(); ++i) {
            cells[i] = std::round((centres[i] - origin) / pitch);
            sumK += cells[i];
            sumC += centres[i];
            sumKK += cells[i] * cells[i];
            sumKC += cells[i] * centres[i];
        }
        const auto n = static_cast<double>(centres.size());
        const double spread = n * sumKK - sumK * sumK;
        if (spread <= 0.0) {
            return 0.0;
        }
        const double fitted = (n * sumKC - sumK * sumC) / spread;
        if (!(fitted > 0.5 * pitch && fitted < 1.5 * pitch)) {
            return 0.0;
        }
        pitch = fitted;
        origin = (sumC - pitch * sumK) / n;
    }
    std::size_t onGrid = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
        const double cell = std::round((centres[i] - origin) / pitch);
        onGrid += std::abs(centres[i] - origin - cell * pitch) <= 0.2 * pitch ? 1 : 0;
    }
    return 20 * onGrid >= 17 * centres.size() ? pitch : 0.0;
}

// The words of a line: ink parted by white of at least a third of the x-height; in a fixed-pitch
// face, where a whole cell is empty between two letters (the white between narrow letters of a
// typewriter face is as wide as a book face's space).
void pictureWords(const InkMap& ink, PageLine& line)
{
    // A leader's dots, most of its line's ink, make its measured x-height theirs: two fifths
    // of the line's height is nearer the letters'.
    const std::int32_t xh =
        4 * line.xHeight < line.box.height() ? line.box.height() * 2 / 5 : line.xHeight;
    const std::vector<Run> glyphs = inkRuns(ink.columnCounts(line.box), 0);
    // Specks (full stops, commas, the dots of a leader) are left out of the grid: a leader's dots
    // are as regular as a typewriter's letters.
    std::vector<Run> letters;
    std::vector<bool> specks;
    const std::int32_t speck = std::max(2, xh * 6 / 10);
    for (const Run& glyph : glyphs) {
        const PageBox box = ink.shrink({line.box.left + glyph.start,
                                        line.box.top,
                                        line.box.left + glyph.end,
                                        line.box.bottom});
        specks.push_back(box.width() <= speck && box.height() <= speck);
        if (!specks.back()) {
            letters.push_back(glyph);
        }
    }
    // The letters' own x-height, the specks left out: a leader's dots would make it theirs.
    std::int32_t lettersXHeight = xh;
    if (letters.size() < glyphs.size() && !letters.empty()) {
        std::vector<std::int32_t> rows(static_cast<std::size_t>(line.box.height()), 0);
        for (const Run& letter : letters) {
            const std::vector<std::int32_t> counts = ink.rowCounts({line.box.left + letter.start,
                                                                    line.box.top,
                                                                    line.box.left + letter.end,
                                                                    line.box.bottom});
            for (std::size_t r = 0; r < rows.size() && r < counts.size(); ++r) {
                rows[r] += counts[r];
            }
        }
        const std::int32_t most = *std::max_element(rows.begin(), rows.end());
        lettersXHeight = static_cast<std::int32_t>(std::count_if(
            rows.begin(), rows.end(), [most](std::int32_t n) { return 5 * n >= 2 * most; }));
    }
    const std::int32_t least = std::max(2, (lettersXHeight + 2) / 3);
    // A line of more specks than letters is a leader's, whatever its letters' face.
    const double pitch =
        2 * letters.size() >= glyphs.size() ? glyphPitch(letters, lettersXHeight) : 0.0;
    line.fixedPitch = pitch > 0.0;
    const auto add = [&](const Run& from, const Run& to) {
        line.words.push_back({ink.shrink({line.box.left + from.start,
                                          line.box.top,
                                          line.box.left + to.end,
                                          line.box.bottom}),
                              {}});
    };
    std::size_t first = 0;
    for (std::size_t i = 1; i <= glyphs.size(); ++i) {
        bool parts = i == glyphs.size();
        if (!parts) {
            const Run& a = glyphs[i - 1];
            const Run& b = glyphs[i];
            parts = b.start - a.end >= least;
            if (parts && pitch > 0.0 && !specks[i - 1] && !specks[i]) {
                parts = ((b.start + b.end) - (a.start + a.end)) / 2.0 >= 1.6 * pitch;
            }
        }
        if (parts && !glyphs.empty()) {
            add(glyphs[first], glyphs[i - 1]);
            first = i;
        }
    }
}

bool dotsOnly(std::u16string_view text, std::size_t& dots)
{
    dots = 0;
    for (const char16_t c : text) {
        if (c == u'.' || c == u'\u00B7' || c == u'\u2024' || c == u'\u2219' || c == u'\u22C5') {
            ++dots;
        } else if (c == u'\u2026') {
            dots += 3;
        } else {
            return false;
        }
    }
    return dots > 0;
}

// Joins the line's last run of at least four dots (two before page numbers) into one leader
// word: the dots of the text layer, or specks of ink no bigger than half the x-height sitting on
// the baseline at a regular pitch.
void markLeader(const InkMap& ink, PageLine& line)
{
    std::vector<PageWord>& words = line.words;
    if (words.size() < 4) {
        return;
    }
    // A leader's dots are most of its line's ink, so that the line's body is theirs: the
    // letters' size is judged by the line's height, of which the x-height is about two fifths.
    const std::int32_t xh = std::max({line.xHeight, line.box.height() * 2 / 5, 2});
    const std::int32_t baseline = bodyOf(ink, line.box).end;
    std::vector<std::size_t> dotCount(words.size(), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const PageWord& word = words[i];
        std::size_t dots = 0;
        if (!word.text.empty()) {
            dotCount[i] = dotsOnly(word.text, dots) ? dots : 0;
            continue;
        }
        const std::int32_t small = std::max(2, xh * 6 / 10);
        const bool speck = word.box.width() <= small && word.box.height() <= small &&
                           std::abs(word.box.bottom - baseline) <= std::max(1, xh / 4);
        dotCount[i] = speck ? 1 : 0;
    }
    std::size_t end = words.size();
    while (end > 0) {
        while (end > 0 && dotCount[end - 1] == 0) {
            --end;
        }
        std::size_t start = end;
        std::size_t dots = 0;
        while (start > 0 && dotCount[start - 1] > 0) {
            --start;
            dots += dotCount[start];
        }
        if (start == end) {
            return;
        }
        // Page numbers after it (as in a contents line whose entry leaves room for two dots)
        // make two dots a leader; ellipses and dotted rules need more.
        bool numbers = end < words.size();
        for (std::size_t i = end; i < words.size() && numbers; ++i) {
            numbers = std::all_of(words[i].text.begin(),
                                  words[i].text.end(),
                                  [](char16_t c) {
                                      return (c >= u'0' && c <= u'9') || c == u',' || c == u'-' ||
                                             c == u'\u2013' ||
                                             std::u16string_view(u"ivxlcdmIVXLCDM").find(c) !=
                                                 std::u16string_view::npos;
                                  }) &&
                      !words[i].text.empty();
        }
        bool regular = dots >= 4 || (numbers && dots >= 2);
        if (regular && end - start >= 2) {
            std::vector<double> steps;
            for (std::size_t i = start + 1; i < end; ++i) {
                steps.push_back((words[i].box.left + words[i].box.right - words[i - 1].box.left -
                                 words[i - 1].box.right) /
                                2.0);
            }
            const double step = medianOf(steps);
            regular = step > 0 && step <= 3.0 * xh;
            for (const double s : steps) {
                regular = regular && s >= 0.6 * step && s <= 1.5 * step;
            }
        }
        if (regular) {
            PageWord leader{words[start].box, {}, true};
            for (std::size_t i = start + 1; i < end; ++i) {
                leader.box.left = std::min(leader.box.left, words[i].box.left);
                leader.box.top = std::min(leader.box.top, words[i].box.top);
                leader.box.right = std::max(leader.box.right, words[i].box.right);
                leader.box.bottom = std::max(leader.box.bottom, words[i].box.bottom);
            }
            words.erase(words.begin() + static_cast<std::ptrdiff_t>(start) + 1,
                        words.begin() + static_cast<std::ptrdiff_t>(end));
            // The line's x-height is its letters', the leader left out.
            std::vector<std::int32_t> rows = ink.rowCounts(line.box);
            const std::vector<std::int32_t> dotRows =
                ink.rowCounts({leader.box.left, line.box.top, leader.box.right, line.box.bottom});
            for (std::size_t r = 0; r < rows.size() && r < dotRows.size(); ++r) {
                rows[r] -= dotRows[r];
            }
            const std::int32_t most = *std::max_element(rows.begin(), rows.end());
            if (most > 0) {
                line.xHeight = static_cast<std::int32_t>(
                    std::count_if(rows.begin(), rows.end(), [most](std::int32_t n) {
                        return 5 * n >= 2 * most;
                    }));
            }
            words[start] = std::move(leader);
            return;
        }
        end = start;
    }
}

// Whether lines look like text: lines of like height (none far above the block's own), at a
// regular pitch, neither solid nor too faint; a block of one huge word or a figure is other.
bool regularLines(const InkMap& ink, const std::vector<PageBox>& lines, std::int32_t unit)
{
    if (lines.empty() || lines.size() > maxBlockLines) {
        return false;
    }
    // Type an eighth of the page tall is a poster's, or a picture's: not re-wrapped.
    const std::int32_t tallest = std::max(ink.h / 8, 2);
    std::vector<std::int32_t> heights;
    for (const PageBox& line : lines) {
        heights.push_back(line.height());
    }
    const std::int32_t typical = std::max(median(heights), 1);
    if (unit > 0 && typical > 4 * unit) {
        return false;
    }
    for (const PageBox& line : lines) {
        if (line.height() > 2 * typical + 2 || line.height() > tallest) {
            return false;
        }
        const double area = static_cast<double>(line.width()) * line.height();
        const double density = static_cast<double>(ink.inkIn(line)) / std::max(area, 1.0);
        if (density > 0.7 || (density < 0.02 && line.height() > 2)) {
            return false;
        }
    }
    if (lines.size() >= 3) {
        std::vector<std::int32_t> pitches;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            pitches.push_back(lines[i].top - lines[i - 1].top);
        }
        const std::int32_t pitch = std::max(median(pitches), 1);
        for (const std::int32_t p : pitches) {
            if (p > 3 * pitch) {
                return false;
            }
        }
    }
    return true;
}

class ModelBuilder
{
public:
    ModelBuilder(const InkMap& inkMap,
                 const PageModelOptions& modelOptions,
                 const std::vector<LayerWord>* layerWords)
        : ink(inkMap), options(modelOptions), layer(layerWords)
    {
    }

    PageModel build()
    {
        model.width = ink.w;
        model.height = ink.h;
        model.lineHeight = typicalLineHeight(ink);
        const PageBox page{0, 0, ink.w, ink.h};
        findBands(page);
        Cutter cutter(ink, model.lineHeight);
        gutterReach = 2 * cutter.gapX;
        // The head and foot bands are cut off first: a page number under the gutter, closer to
        // the text than the white between blocks, would hide the columns.
        PageBox body = page;
        if (model.head.found) {
            body.top = model.head.box.bottom;
            addFullWidth(Node{model.head.box, false, {}});
        }
        if (model.foot.found) {
            body.bottom = model.foot.box.top;
        }
        const std::optional<Node> top = cutter.cut(body, 0);
        if (!top) {
            addFoot();
            return model;
        }
        std::vector<const Node*> parts;
        if (!top->vertical && !top->children.empty()) {
            for (const Node& child : top->children) {
                parts.push_back(&child);
            }
        } else {
            parts.push_back(&*top);
        }
        std::vector<bool> columns;
        for (const Node* part : parts) {
            columns.push_back(isColumns(*part));
        }
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (columns[i]) {
                addColumns(*parts[i]);
                continue;
            }
            // A part whose pieces each lie within one column of the columns beside it (the
            // columns' headings side by side, a heading where the other column has nothing)
            // belongs to those columns.
            if (!model.sections.empty() && distribute(*parts[i], false)) {
                continue;
            }
            if (i + 1 < parts.size() && columns[i + 1]) {
                std::vector<PageBox> next;
                for (std::size_t c = 0; c < parts[i + 1]->children.size(); ++c) {
                    next.push_back(childInReadingOrder(*parts[i + 1], c).box);
                }
                if (fits(*parts[i], next)) {
                    addColumns(*parts[i + 1]);
                    distribute(*parts[i], true);
                    ++i;
                    continue;
                }
            }
            addFullWidth(*parts[i]);
        }
        addFoot();
        orderBlocks();
        return model;
    }

    void addFoot()
    {
        if (model.foot.found) {
            addFullWidth(Node{model.foot.box, false, {}});
        }
    }

private:
    // Whether a vertical node parts columns of text: two to maxColumns parts of like width,
    // each of several lines, whose lines come near the gutters on at least a third of them (as
    // the lines of a column end or start at its edge). The white between the cells of a table
    // or beside short lines of code rarely meets all of these.
    bool isColumns(const Node& node) const
    {
        const auto count = static_cast<std::int32_t>(node.children.size());
        if (!node.vertical || count < 2 || count > options.maxColumns) {
            return false;
        }
        std::int32_t widest = 0;
        for (const Node& child : node.children) {
            widest = std::max(widest, child.box.width());
        }
        for (std::int32_t i = 0; i < count; ++i) {
            const Node& child = node.children[static_cast<std::size_t>(i)];
            if (5 * child.box.width() < 2 * widest || 5 * child.box.width() < ink.w) {
                return false;
            }
            const std::vector<PageBox> lines = linesOf(ink, child.box, model.lineHeight);
            if (lines.size() < 3) {
                return false;
            }
            // The edge most lines share: a line or two reaching into the gutter (a long word, a
            // wide formula) do not move it.
            std::vector<std::int32_t> rights;
            std::vector<std::int32_t> lefts;
            for (const PageBox& line : lines) {
                if (model.lineHeight <= 0 || line.height() <= 3 * model.lineHeight) {
                    rights.push_back(-line.right);
                    lefts.push_back(line.left);
                }
            }
            const std::size_t textLines = rights.size();
            if (textLines < 3) {
                return false;
            }
            const auto quarter = [](std::vector<std::int32_t> values) {
                const auto at = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 4);
                std::nth_element(values.begin(), at, values.end());
                return *at;
            };
            const std::int32_t rightEdge = -quarter(rights);
            const std::int32_t leftEdge = quarter(lefts);
            std::size_t near = 0;
            for (std::size_t k = 0; k < textLines; ++k) {
                const bool reachesRight =
                    i + 1 == count || std::abs(-rights[k] - rightEdge) <= gutterReach;
                const bool reachesLeft = i == 0 || std::abs(lefts[k] - leftEdge) <= gutterReach;
                near += reachesRight && reachesLeft ? 1 : 0;
            }
            if (textLines < 3 || 3 * near < textLines) {
                return false;
            }
        }
        return true;
    }

    void addFullWidth(const Node& node)
    {
        const auto section = static_cast<std::int32_t>(model.sections.size());
        model.sections.push_back({node.box, {node.box}});
        addBlocks(node, section, 0);
    }

    // The pieces of a part that may go to a column each: its children side by side, or itself.
    static std::vector<const Node*> piecesOf(const Node& node)
    {
        std::vector<const Node*> pieces;
        if (node.vertical) {
            for (const Node& child : node.children) {
                pieces.push_back(&child);
            }
        } else {
            pieces.push_back(&node);
        }
        return pieces;
    }

    // The column of columns that box lies within, or -1.
    std::int32_t columnOf(const std::vector<PageBox>& columns, const PageBox& box) const
    {
        for (std::size_t c = 0; c < columns.size(); ++c) {
            bool crosses = false;
            for (std::size_t k = 0; k < columns.size(); ++k) {
                crosses = crosses ||
                          (k != c && box.left < columns[k].right && box.right > columns[k].left);
            }
            if (!crosses && box.left >= columns[c].left - gutterReach &&
                box.right <= columns[c].right + gutterReach) {
                return static_cast<std::int32_t>(c);
            }
        }
        return -1;
    }

    bool fits(const Node& node, const std::vector<PageBox>& columns) const
    {
        if (columns.size() < 2) {
            return false;
        }
        for (const Node* piece : piecesOf(node)) {
            if (columnOf(columns, piece->box) < 0) {
                return false;
            }
        }
        return true;
    }

    // Adds the part's pieces to the columns of the last section when each fits one; above them
    // when above.
    bool distribute(const Node& node, bool above)
    {
        PageSection& section = model.sections.back();
        if (!fits(node, section.columns)) {
            return false;
        }
        const auto index = static_cast<std::int32_t>(model.sections.size() - 1);
        for (const Node* piece : piecesOf(node)) {
            const std::int32_t c = columnOf(section.columns, piece->box);
            PageBox& column = section.columns[static_cast<std::size_t>(c)];
            column.left = std::min(column.left, piece->box.left);
            column.right = std::max(column.right, piece->box.right);
            column.top = std::min(column.top, piece->box.top);
            column.bottom = std::max(column.bottom, piece->box.bottom);
            addBlocks(*piece, index, c);
        }
        if (above) {
            section.box.top = std::min(section.box.top, node.box.top);
        } else {
            section.box.bottom = std::max(section.box.bottom, node.box.bottom);
        }
        section.box.left = std::min(section.box.left, node.box.left);
        section.box.right = std::max(section.box.right, node.box.right);
        return true;
    }

    void addColumns(const Node& node)
    {
        std::vector<PageBox> columns;
        for (std::size_t c = 0; c < node.children.size(); ++c) {
            columns.push_back(childInReadingOrder(node, c).box);
        }
        // Columns cut apart by a white row across them all, or by a part within one of them,
        // are one stretch of columns: each is read to its end before the next.
        if (!model.sections.empty()) {
            PageSection& previous = model.sections.back();
            bool same = previous.columns.size() == columns.size();
            for (std::size_t i = 0; same && i < columns.size(); ++i) {
                const PageBox& a = previous.columns[i];
                const PageBox& b = columns[i];
                same = std::abs((a.left + a.right) - (b.left + b.right)) <= ink.w / 12 ||
                       std::abs(a.left - b.left) <= gutterReach ||
                       std::abs(a.right - b.right) <= gutterReach;
            }
            if (same && columns.size() > 1) {
                for (std::size_t i = 0; i < columns.size(); ++i) {
                    PageBox& c = previous.columns[i];
                    c = {std::min(c.left, columns[i].left),
                         c.top,
                         std::max(c.right, columns[i].right),
                         columns[i].bottom};
                }
                previous.box.bottom = node.box.bottom;
                previous.box.left = std::min(previous.box.left, node.box.left);
                previous.box.right = std::max(previous.box.right, node.box.right);
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    addBlocks(childInReadingOrder(node, c),
                              static_cast<std::int32_t>(model.sections.size() - 1),
                              static_cast<std::int32_t>(c));
                }
                return;
            }
        }
        const auto section = static_cast<std::int32_t>(model.sections.size());
        model.sections.push_back({node.box, columns});
        for (std::size_t c = 0; c < columns.size(); ++c) {
            addBlocks(childInReadingOrder(node, c), section, static_cast<std::int32_t>(c));
        }
    }

    // Reading order: the sections top to bottom, each column of a section top to bottom.
    void orderBlocks()
    {
        std::stable_sort(
            model.blocks.begin(), model.blocks.end(), [](const PageBlock& a, const PageBlock& b) {
                if (a.section != b.section) {
                    return a.section < b.section;
                }
                if (a.column != b.column) {
                    return a.column < b.column;
                }
                return a.box.top < b.box.top;
            });
    }

    const Node& childInReadingOrder(const Node& node, std::size_t c) const
    {
        return options.rightToLeft ? node.children[node.children.size() - 1 - c] : node.children[c];
    }

    // The leaves of node as blocks; a vertical node that parts no columns (a table, a formula
    // with its number, a line with a wide gap) is one block.
    void addBlocks(const Node& node, std::int32_t section, std::int32_t column)
    {
        if (!node.children.empty() && !node.vertical) {
            for (const Node& child : node.children) {
                addBlocks(child, section, column);
            }
            return;
        }
        PageBlock block;
        block.box = node.box;
        block.section = section;
        block.column = column;
        std::vector<PageBox> lines = linesOf(ink, node.box, model.lineHeight);
        const bool table = node.vertical && node.children.size() >= 3 && lines.size() >= 2;
        if (!table && regularLines(ink, lines, model.lineHeight)) {
            block.kind = BlockKind::text;
            for (const PageBox& box : lines) {
                PageLine line;
                line.box = box;
                line.xHeight = xHeightOf(ink, box);
                if (options.words) {
                    addWords(line);
                }
                block.lines.push_back(std::move(line));
            }
            if (options.words) {
                addSplitAtCode(std::move(block));
                return;
            }
        }
        model.blocks.push_back(std::move(block));
    }

    // Adds a text block, its runs of code lines parted from it as preformatted other blocks: a
    // line all in a fixed-pitch face, unless it goes on from a full line of a book face (a
    // paragraph's last line that happens to be a name in typewriter type) or is an entry that a
    // leader ends (an index of names in typewriter type).
    void addSplitAtCode(PageBlock block)
    {
        const std::vector<PageLine>& lines = block.lines;
        std::int32_t right = block.box.left;
        for (const PageLine& line : lines) {
            right = std::max(right, line.box.right);
        }
        std::vector<bool> code(lines.size(), false);
        bool any = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const bool continues = i > 0 && !lines[i - 1].fixedPitch &&
                                   lines[i - 1].box.right >= right - 3 * lines[i - 1].xHeight;
            const bool entry = std::any_of(lines[i].words.begin(),
                                           lines[i].words.end(),
                                           [](const PageWord& w) { return w.leader; });
            code[i] = lines[i].fixedPitch && !continues && !entry;
            any = any || code[i];
        }
        // A picture's line of a few letters shows no grid ("}", "> 1/x"): between lines of code
        // (or code and the block's edge) it is code too.
        for (std::size_t i = 0; any && i < lines.size(); ++i) {
            const bool fromPicture = std::all_of(lines[i].words.begin(),
                                                 lines[i].words.end(),
                                                 [](const PageWord& w) { return w.text.empty(); });
            const bool before = i == 0 || code[i - 1];
            const bool after = i + 1 == lines.size() || code[i + 1];
            const bool beside = (i > 0 && code[i - 1]) || (i + 1 < lines.size() && code[i + 1]);
            if (!code[i] && fromPicture && before && after && beside &&
                lines[i].box.width() < 10 * std::max(lines[i].xHeight, 1)) {
                code[i] = true;
            }
        }
        if (!any) {
            model.blocks.push_back(std::move(block));
            return;
        }
        for (std::size_t i = 0; i < lines.size();) {
            std::size_t j = i;
            while (j < lines.size() && code[j] == code[i]) {
                ++j;
            }
            PageBlock part;
            part.section = block.section;
            part.column = block.column;
            part.box = lines[i].box;
            for (std::size_t k = i; k < j; ++k) {
                const PageBox& b = lines[k].box;
                part.box = {std::min(part.box.left, b.left),
                            std::min(part.box.top, b.top),
                            std::max(part.box.right, b.right),
                            std::max(part.box.bottom, b.bottom)};
            }
            if (code[i]) {
                part.kind = BlockKind::other;
                part.preformatted = true;
            } else {
                part.kind = BlockKind::text;
                part.lines.assign(lines.begin() + static_cast<std::ptrdiff_t>(i),
                                  lines.begin() + static_cast<std::ptrdiff_t>(j));
            }
            model.blocks.push_back(std::move(part));
            i = j;
        }
    }

    void addWords(PageLine& line)
    {
        if (words >= maxModelWords) {
            return;
        }
        if (layer != nullptr) {
            std::size_t fixed = 0;
            for (const LayerWord& word : *layer) {
                const std::int32_t cx = (word.box.left + word.box.right) / 2;
                const std::int32_t cy = (word.box.top + word.box.bottom) / 2;
                if (cx < line.box.left || cx >= line.box.right || cy < line.box.top ||
                    cy >= line.box.bottom) {
                    continue;
                }
                // Text without ink under it (invisible or covered) is not the page's.
                const PageBox clipped{std::max(word.box.left, line.box.left),
                                      line.box.top,
                                      std::min(word.box.right, line.box.right),
                                      line.box.bottom};
                if (clipped.empty() || ink.inkIn(clipped) == 0) {
                    continue;
                }
                line.words.push_back({clipped, word.text});
                fixed += word.fixedPitch ? 1 : 0;
            }
            if (!line.words.empty()) {
                model.fromText = true;
                line.fixedPitch = fixed == line.words.size();
                words += line.words.size();
                markLeader(ink, line);
                return;
            }
        }
        pictureWords(ink, line);
        words += line.words.size();
        markLeader(ink, line);
    }

    void findBands(const PageBox& page)
    {
        const std::vector<std::int32_t> rows = ink.rowCounts(page);
        const std::int32_t unit = std::max(model.lineHeight, 1);
        std::vector<Run> runs = inkRuns(rows, std::max(1, unit / 5));
        if (runs.size() < 2) {
            return;
        }
        const std::int32_t tallest = std::max(unit * 5 / 2, ink.h * 35 / 1000);
        const std::int32_t thin = std::max(2, unit / 4);
        // The white between the page's lines: a head is set apart by clearly more, so that the
        // first line of a widely spaced body is never taken for one.
        // The gaps next to the first and last lines are the candidates' own: left out.
        std::vector<std::int32_t> gaps;
        for (std::size_t i = 2; i + 1 < runs.size(); ++i) {
            gaps.push_back(runs[i].start - runs[i - 1].end);
        }
        const std::int32_t lineGap = median(gaps);
        const auto band = [&](std::size_t from, int step, PageBand& out) {
            Run run = runs[from];
            std::size_t next = from + static_cast<std::size_t>(step);
            // A rule under a head (or over a foot) belongs to it.
            if (next < runs.size()) {
                const Run& rule = runs[next];
                const std::int32_t gap = step > 0 ? rule.start - run.end : run.start - rule.end;
                if (rule.end - rule.start <= thin && gap <= unit + unit / 5 &&
                    next + static_cast<std::size_t>(step) < runs.size()) {
                    run = {std::min(run.start, rule.start), std::max(run.end, rule.end)};
                    next += static_cast<std::size_t>(step);
                }
            }
            if (next >= runs.size()) {
                return;
            }
            const Run& rest = runs[next];
            const std::int32_t height = run.end - run.start;
            const std::int32_t gap = step > 0 ? rest.start - run.end : run.start - rest.end;
            if (height > tallest || gap < std::max(height * 3 / 4, ink.h * 4 / 1000) ||
                2 * gap < 3 * lineGap) {
                return;
            }
            out.found = true;
            out.box = ink.shrink({0, run.start, ink.w, run.end});
            const std::vector<std::int32_t> columns = ink.columnCounts(out.box);
            for (const Run& piece : inkRuns(columns, 2 * out.box.height())) {
                out.pieces.push_back({out.box.left + piece.start,
                                      out.box.top,
                                      out.box.left + piece.end,
                                      out.box.bottom});
            }
            if (layer == nullptr) {
                return;
            }
            for (const LayerWord& word : *layer) {
                const std::int32_t cy = (word.box.top + word.box.bottom) / 2;
                if (cy >= out.box.top && cy < out.box.bottom && ink.inkIn(word.box) > 0) {
                    if (!out.text.empty()) {
                        out.text += u' ';
                    }
                    out.text += word.text;
                }
            }
        };
        band(0, 1, model.head);
        // The foot is looked for below the head only.
        PageBand foot;
        band(runs.size() - 1, -1, foot);
        if (foot.found && (!model.head.found || foot.box.top >= model.head.box.bottom)) {
            model.foot = std::move(foot);
        }
    }

    const InkMap& ink;
    const PageModelOptions& options;
    const std::vector<LayerWord>* layer;
    PageModel model;
    std::int32_t gutterReach = 0;
    std::size_t words = 0;
};

bool romanWord(std::u16string_view word)
{
    if (word.empty() || word.size() > 7) {
        return false;
    }
    const std::u16string_view lower = u"ivxlcdm";
    const std::u16string_view upper = u"IVXLCDM";
    const bool allLower = std::all_of(word.begin(), word.end(), [&](char16_t c) {
        return lower.find(c) != std::u16string_view::npos;
    });
    const bool allUpper = std::all_of(word.begin(), word.end(), [&](char16_t c) {
        return upper.find(c) != std::u16string_view::npos;
    });
    return allLower || allUpper;
}

// Whether two bands are the same running line: the same place and height on their pages (as
// fractions of the page), and text equal up to numbers (or a page number at the same end of both)
// or pieces of ink that start, end or centre at the same places: heads that name the chapter
// change their text but not their shape.
bool sameBand(
    const PageModel& a, const PageBand& x, const PageModel& b, const PageBand& y, bool head)
{
    if (!x.found || !y.found || a.height < 1 || b.height < 1 || a.width < 1 || b.width < 1) {
        return false;
    }
    const double ax = head ? x.box.top : x.box.bottom;
    const double by = head ? y.box.top : y.box.bottom;
    if (std::abs(ax / a.height - by / b.height) > 0.012) {
        return false;
    }
    const double hx = static_cast<double>(x.box.height()) / a.height;
    const double hy = static_cast<double>(y.box.height()) / b.height;
    if (hx > 1.6 * hy || hy > 1.6 * hx) {
        return false;
    }
    if (!x.text.empty() && !y.text.empty()) {
        // The same text but its numbers, or a page number at the same end of both (a chapter's
        // first page shows the number alone; the next chapter's head names it anew).
        const std::u16string foldedX = foldNumbers(x.text);
        const std::u16string foldedY = foldNumbers(y.text);
        const auto starts = [](const std::u16string& t) {
            return t.rfind(u"# ", 0) == 0 || t == u"#";
        };
        const auto ends = [](const std::u16string& t) {
            return t.size() >= 2 ? t.compare(t.size() - 2, 2, u" #") == 0 : t == u"#";
        };
        if (foldedX == foldedY || (starts(foldedX) && starts(foldedY)) ||
            (ends(foldedX) && ends(foldedY))) {
            return true;
        }
    }
    const std::vector<PageBox>& fewer = x.pieces.size() <= y.pieces.size() ? x.pieces : y.pieces;
    const std::vector<PageBox>& more = x.pieces.size() <= y.pieces.size() ? y.pieces : x.pieces;
    const double fw = static_cast<double>(x.pieces.size() <= y.pieces.size() ? a.width : b.width);
    const double mw = static_cast<double>(x.pieces.size() <= y.pieces.size() ? b.width : a.width);
    if (fewer.empty() || more.size() > 2 * fewer.size() + 1) {
        return false;
    }
    for (const PageBox& p : fewer) {
        const bool aligned = std::any_of(more.begin(), more.end(), [&](const PageBox& q) {
            const double tolerance = 0.02;
            return std::abs(p.left / fw - q.left / mw) <= tolerance ||
                   std::abs(p.right / fw - q.right / mw) <= tolerance ||
                   std::abs((p.left + p.right) / fw - (q.left + q.right) / mw) <= 2 * tolerance;
        });
        if (!aligned) {
            return false;
        }
    }
    return true;
}

// Whether a band shows a page number: alone, or set apart at either end of a head or foot (by
// white wider than two line heights, as the band's pieces are parted), with the text layer's
// words a number there; without text, a piece alone no wider than four digits. What a run too
// short for repetition still tells of a running head: body text is not set so.
bool pageNumberBand(const PageBand& band)
{
    if (band.pieces.empty()) {
        return false;
    }
    const auto small = [&](const PageBox& piece) {
        return piece.width() <= 3 * std::max(band.box.height(), 1);
    };
    if (band.text.empty()) {
        return band.pieces.size() == 1 && small(band.pieces.front());
    }
    const std::u16string folded = foldNumbers(band.text);
    if (folded == u"#") {
        return band.pieces.size() == 1 && small(band.pieces.front());
    }
    if (band.pieces.size() < 2) {
        return false;
    }
    const bool first = folded.rfind(u"# ", 0) == 0 && small(band.pieces.front());
    const bool last = folded.size() >= 2 && folded.compare(folded.size() - 2, 2, u" #") == 0 &&
                      small(band.pieces.back());
    return first || last;
}

} // namespace

PageModel buildPageModel(const GreyView& page,
                         const PageModelOptions& options,
                         const std::vector<LayerWord>* words)
{
    if (page.pixels == nullptr || page.width < 1 || page.height < 1 || page.bytesPerPixel < 1) {
        PageModel empty;
        empty.width = std::max(page.width, 0);
        empty.height = std::max(page.height, 0);
        return empty;
    }
    const InkMap ink(page);
    ModelBuilder builder(ink, options, words);
    return builder.build();
}

bool bandRepeats(const PageModel& page,
                 bool head,
                 const std::vector<const PageModel*>& others,
                 const std::vector<bool>& sameParity)
{
    const PageBand& band = head ? page.head : page.foot;
    if (!band.found) {
        return false;
    }
    std::int32_t same = 0;
    std::int32_t sameMatches = 0;
    std::int32_t all = 0;
    std::int32_t allMatches = 0;
    for (std::size_t i = 0; i < others.size(); ++i) {
        if (others[i] == nullptr) {
            continue;
        }
        const PageBand& other = head ? others[i]->head : others[i]->foot;
        const bool match = sameBand(page, band, *others[i], other, head);
        ++all;
        allMatches += match ? 1 : 0;
        if (i < sameParity.size() && sameParity[i]) {
            ++same;
            sameMatches += match ? 1 : 0;
        }
    }
    // Most of the pages of its parity (heads often alternate), or most of all of them.
    if (same >= 1 || all >= 2) {
        return (same >= 1 && sameMatches >= 1 && 2 * sameMatches >= same) ||
               (all >= 2 && allMatches >= 2 && 2 * allMatches >= all);
    }
    return pageNumberBand(band);
}

std::u16string foldNumbers(std::u16string_view text)
{
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == u' ' || text[i] == u'\t' || text[i] == u'\n')) {
            ++i;
        }
        std::size_t j = i;
        while (j < text.size() && text[j] != u' ' && text[j] != u'\t' && text[j] != u'\n') {
            ++j;
        }
        if (i == j) {
            break;
        }
        std::u16string_view word = text.substr(i, j - i);
        if (!out.empty()) {
            out += u' ';
        }
        if (romanWord(word)) {
            out += u'#';
        } else {
            for (std::size_t k = 0; k < word.size(); ++k) {
                const bool digit = word[k] >= u'0' && word[k] <= u'9';
                if (!digit) {
                    out += word[k];
                } else if (k == 0 || !(word[k - 1] >= u'0' && word[k - 1] <= u'9')) {
                    out += u'#';
                }
            }
        }
        i = j;
    }
    return out;
}
