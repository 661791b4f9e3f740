#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <CImg.h>

#include "engine/pageflow.h"
#include "engine/stagequeue.h"
#include "settings/conversionsettings.h"

// The second step of reflow (see engine/pageflow): a ScreenFiller lays the flows of a job's
// pages, in page order, onto screens (one thread), so that text flows on across pages and
// columns.

// The layout a job's settings ask for: the screen, its margins, and the body text's x-height of
// a textSize face at the screen's density.
ReflowLayout reflowLayoutFor(const ConversionSettings& settings);

// The work item of a page to reflow: the flow of its trimmed raster, which model describes,
// with the blocks and lines inside leaveOut left out; words: the page's own on trimmed, for the
// blocks kept as pictures. The stages pass it on to assembly. Any thread (the intake's).
StageItem reflowItem(const ConversionSettings& settings,
                     std::int32_t key,
                     const SourceRegion& region,
                     const cimg_library::CImg<unsigned char>& trimmed,
                     const PageModel& model,
                     const std::vector<PageBox>& leaveOut,
                     const std::vector<LayerWord>& words = {});

// A word as a screen shows it: where it came from and where it is now.
struct ShownWord
{
    FlowSource source;
    PageBox onScreen;
    std::u16string text;
};

struct ReflowScreen
{
    cimg_library::CImg<unsigned char> image; // screenWidth x screenHeight
    std::int32_t sourcePage = 0;             // the page its first line or picture comes from
    std::vector<FlowSource> shows;           // the source lines and pictures on it, in order
    std::vector<ShownWord> words;            // in reading order
    ReflowScreen() = default;
    ReflowScreen(const ReflowScreen&) = default;
    ReflowScreen& operator=(const ReflowScreen&) = default;
    // CImg's move neither throws nor says so; without these a growing vector would copy
    // every picture it holds.
    ReflowScreen(ReflowScreen&&) noexcept = default;
    ReflowScreen& operator=(ReflowScreen&&) noexcept = default;
};

// Lays flows onto screens, in the order they are added: lines are never cut between screens, a
// heading never ends a screen, a paragraph that a page or column ends goes on in the next one,
// and screens are filled before the next begins. One thread.
class ScreenFiller
{
public:
    explicit ScreenFiller(const ReflowLayout& layout);

    // Takes the next page's flow; the screens it completed, in order.
    std::vector<ReflowScreen> add(PageFlow flow);
    // Lays out what is still open; the last screens (none when nothing was added).
    std::vector<ReflowScreen> finish();

    // One laid-out line: its words and where each one's left edge goes.
    struct Line
    {
        std::vector<FlowWord> words;
        std::vector<std::int32_t> x;
        std::int32_t ascent = 0;
        std::int32_t descent = 0;
        std::int32_t pitch = 0;
        std::int32_t spaceBefore = 0;
        bool keepWithNext = false;
    };

private:
    void closeParagraph(std::vector<ReflowScreen>& done);
    void breakLines(bool final, std::vector<ReflowScreen>& done);
    void placeLine(Line line, std::vector<ReflowScreen>& done);
    void placePicture(FlowPicture picture, std::vector<ReflowScreen>& done);
    // Makes room for the held heading lines and then rows more below them: a new screen when
    // they do not fit together on this one. Then draws the held lines.
    void placeHeld(std::int32_t rowsAfter, std::vector<ReflowScreen>& done);
    std::int32_t baselineFor(const Line& line) const;
    void startScreen(std::vector<ReflowScreen>& done);
    void ensureScreen();
    void drawLine(const Line& line, std::int32_t baselineRow);
    void noteSource(std::int32_t source);

    ReflowLayout layout;
    std::vector<FlowSource> sources; // of every flow added, by global index
    bool paragraphOpen = false;
    FlowParagraph open;             // the paragraph whose words are not all laid out
    std::size_t openNext = 0;       // its first word not yet in a line
    bool openFirstLine = true;      // its next line is its first
    std::vector<Line> held;         // heading lines waiting for what follows them
    ReflowScreen screen;            // the screen being filled; an empty image: none yet
    bool screenEmpty = true;        // nothing drawn on it
    std::int32_t used = 0;          // the first free row of the screen
    std::int32_t lastBaseline = -1; // of the last line drawn on the screen, -1 after a picture
};
