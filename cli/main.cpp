#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

#include "cli/options.h"
#include "engine/jobrunner.h"
#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int)
{
    interrupted = true;
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

struct StderrSink : platform::ErrorSink
{
    void show(std::u16string_view message) override
    {
        std::string text = platform::toUtf8(message);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::fprintf(stderr, "%s%s\n", progressLine ? "\n" : "", text.c_str());
        std::fflush(stderr);
        progressLine = false;
    }
    bool progressLine = false; // a progress bar is on the terminal's last line
};

StderrSink errorSink;

std::string utf8(const platform::Text256& text)
{
    return platform::toUtf8(platform::textView(text));
}

std::string utf8(std::u16string_view text)
{
    return platform::toUtf8(text);
}

// Follows one job: a bar on a terminal, a line every tenth otherwise.
class Progress
{
public:
    Progress(const ConversionSettings& settings, bool quietRun)
        : first(settings.firstPage < 1 ? 1 : settings.firstPage), last(settings.lastPage),
          quiet(quietRun), terminal(isatty(STDERR_FILENO) != 0), name(utf8(settings.inputPath)),
          start(std::chrono::steady_clock::now())
    {
    }

    void page(std::int32_t sourcePage)
    {
        if (quiet) {
            return;
        }
        // The page closed by the finish step is numbered with the range's last page, which is -1
        // when the page count is unknown: it adds no progress.
        if (sourcePage < first) {
            return;
        }
        const std::int32_t done = sourcePage - first + 1;
        const std::int32_t total = last >= first ? last - first + 1 : -1;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double rate = seconds > 0 ? done / seconds : 0;
        if (terminal) {
            if (total > 0) {
                const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
                const int filled = percent * 30 / 100;
                const double left = rate > 0 ? (total - done) / rate : 0;
                std::fprintf(stderr,
                             "\r[%s%s] %d/%d pages %3d%%  %.1f pages/s  %d:%02d left ",
                             std::string(filled, '#').c_str(),
                             std::string(30 - filled, '.').c_str(),
                             done,
                             total,
                             percent,
                             rate,
                             static_cast<int>(left) / 60,
                             static_cast<int>(left) % 60);
            } else {
                std::fprintf(stderr, "\r%d pages  %.1f pages/s ", done, rate);
            }
            errorSink.progressLine = true;
        } else if (total > 0) {
            const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
            if (percent / 10 != lastTenth) {
                lastTenth = percent / 10;
                std::fprintf(stderr, "Processing %s, %d%%\n", name.c_str(), percent);
            }
        } else if (done % 10 == 0) {
            std::fprintf(stderr, "Processing %s, %d pages\n", name.c_str(), done);
        }
        std::fflush(stderr);
    }

    void end()
    {
        if (errorSink.progressLine) {
            std::fprintf(stderr, "\n");
            errorSink.progressLine = false;
        }
    }

private:
    std::int32_t first;
    std::int32_t last;
    bool quiet;
    bool terminal;
    std::string name;
    std::chrono::steady_clock::time_point start;
    int lastTenth = -1;
};

void printInfo(DocProcessor& processor, const std::string& path)
{
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    processor.getInfo(author, title, subject, pageCount);
    std::printf("File:     %s\n", path.c_str());
    if (pageCount < 0) {
        std::printf("Pages:    unknown\n");
    } else {
        std::printf("Pages:    %d\n", pageCount);
    }
    std::printf("Title:    %s\nAuthor:   %s\nSubject:  %s\n",
                utf8(title).c_str(),
                utf8(author).c_str(),
                utf8(subject).c_str());
    if (processor.toc.empty()) {
        std::printf("Contents: none\n");
    } else {
        std::printf("Contents:\n");
        for (const TocEntry& entry : processor.toc) {
            std::printf("  %5d  %s\n", entry.page, utf8(entry.title).c_str());
        }
    }
}

void listProfiles()
{
    std::printf("%-16s %-7s %-6s %-9s %-15s %-7s %-8s %-4s %-5s %-5s %-4s %-7s %-4s %s\n",
                "profile",
                "thicken",
                "colors",
                "grayscale",
                "scale",
                "stretch",
                "rotation",
                "join",
                "smart",
                "split",
                "crop",
                "overlap",
                "2col",
                "size");
    for (const Profile& p : profiles) {
        const auto yes = [](std::int32_t v) { return v != 0 ? "on" : "off"; };
        std::printf("%-16s %-7s %-6s %-9s %-15s %-7s %-8s %-4s %-5s %-5s %-4s %-7s %-4s %sx%s\n",
                    platform::toUtf8(p.name).c_str(),
                    platform::toUtf8(thickenChoices[p.thickenIndex]).c_str(),
                    platform::toUtf8(colorChoices[p.colorIndex]).c_str(),
                    yes(p.grayscale),
                    platform::toUtf8(scaleChoices[p.scaleIndex]).c_str(),
                    yes(p.stretch),
                    platform::toUtf8(rotationChoices[p.rotationIndex]).c_str(),
                    yes(p.joinPages),
                    yes(p.smartCut),
                    yes(p.splitPages),
                    yes(p.cropSides),
                    platform::toUtf8(p.overlap).c_str(),
                    yes(p.twoColumn),
                    platform::toUtf8(p.width).c_str(),
                    platform::toUtf8(p.height).c_str());
    }
}

enum class Outcome
{
    finished,
    failed,
    aborted
};

void printSettings(const ConversionSettings& s)
{
    const auto trim = [](const std::array<float, 4>& t) {
        char text[96];
        std::snprintf(text, sizeof text, "%g,%g,%g,%g", t[0], t[1], t[2], t[3]);
        return std::string(text);
    };
    std::printf("input=%s\noutput=%s\ntitle=%s\nauthor=%s\ncategory=%s\npublisher=%s\n"
                "pages=%d-%d\nthicken=%d\ncolors=%d\ngrayscale=%d\nscale=%d\nstretch=%d\n"
                "rotation=%d\njoin=%d\nsmart-cut=%d\nsplit=%d\ncrop-sides=%d\noverlap=%g\n"
                "two-column=%d\nghostscript=%d\nwidth=%d\nheight=%d\ntrim-even=%s\n"
                "trim-odd=%s\nfilter=%s\npadding=%d\nno-toc=%d\n",
                utf8(s.inputPath).c_str(),
                utf8(s.outputPath).c_str(),
                utf8(s.title).c_str(),
                utf8(s.author).c_str(),
                utf8(s.category).c_str(),
                utf8(s.publisher).c_str(),
                s.firstPage,
                s.lastPage,
                s.thicken,
                s.colorCount,
                s.grayscale ? 1 : 0,
                s.scaleMode,
                s.stretch ? 1 : 0,
                s.rotation,
                s.joinPages,
                s.smartCut,
                s.splitPages,
                s.cropSides,
                static_cast<double>(s.overlap),
                s.twoColumn,
                s.useGhostscript,
                s.pageWidth,
                s.pageHeight,
                trim(s.trimEven).c_str(),
                trim(s.trimOdd).c_str(),
                s.filterIndex >= 0 &&
                        s.filterIndex < static_cast<std::int32_t>(filterChoices.size())
                    ? filterChoices[s.filterIndex]
                    : "?",
                s.joinPadding,
                s.noToc);
}

Outcome convert(const CommandLine& line, const std::string& input)
{
    ConversionSettings settings = line.settings;
    const std::u16string path = platform::fromUtf8(input);
    auto processor = createDocProcessor(path, settings);
    if (!processor) {
        return Outcome::failed;
    }
    chooseInputDocument(settings, path, *processor);
    if (line.pages) {
        parsePageRange(platform::fromUtf8(*line.pages), settings.firstPage, settings.lastPage);
    }
    const auto override = [](platform::Text256& field, const std::optional<std::u16string>& v) {
        if (v) {
            platform::setText(field, *v);
        }
    };
    override(settings.title, line.title);
    override(settings.author, line.author);
    override(settings.category, line.category);
    override(settings.publisher, line.publisher);
    if (line.output) {
        settings.outputPath = platform::fromUtf8(*line.output);
    }
    prepareForConversion(*processor, settings);
    if (line.showSettings) {
        printSettings(settings);
        return Outcome::finished;
    }

    Progress progress(settings, line.quiet);
    if (!line.quiet) {
        std::fprintf(
            stderr, "Processing %s -> %s\n", input.c_str(), utf8(settings.outputPath).c_str());
    }
    const std::int32_t status = runConversionJob(
        *processor,
        settings,
        [&progress](
            const ConversionSettings&, std::int32_t sourcePage, std::int32_t, gdImageStruct*) {
            progress.page(sourcePage);
            return interrupted.load() ? 2 : 0;
        });
    progress.end();
    if (status == 0) {
        std::printf("Finished %s!\n", input.c_str());
        return Outcome::finished;
    }
    if (status == 2 || interrupted.load()) {
        std::printf("Aborted processing %s!\n", input.c_str());
        return Outcome::aborted;
    }
    std::printf("Error processing %s!\n", input.c_str());
    return Outcome::failed;
}

} // namespace

int main(int argc, char** argv)
{
    platform::setErrorSink(&errorSink);
    const std::optional<CommandLine> line = parseCommandLine(argc, argv);
    if (!line) {
        return 2;
    }
    if (line->help) {
        std::fputs(helpText().c_str(), stdout);
        return 0;
    }
    if (line->manPage) {
        std::fputs(manPage().c_str(), stdout);
        return 0;
    }
    if (line->version) {
        std::printf("tavrin-cli (Tavrin) %s\n", tavrinVersion);
        return 0;
    }
    if (line->listProfiles) {
        listProfiles();
        return 0;
    }
    if (line->info) {
        int failures = 0;
        for (const std::string& input : line->inputs) {
            auto processor = createDocProcessor(platform::fromUtf8(input), line->settings);
            if (!processor) {
                ++failures;
                continue;
            }
            printInfo(*processor, input);
        }
        return failures == 0 ? 0 : 1;
    }

    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);

    int finished = 0;
    int failed = 0;
    bool aborted = false;
    for (const std::string& input : line->inputs) {
        if (interrupted.load()) {
            aborted = true;
            break;
        }
        switch (convert(*line, input)) {
        case Outcome::finished:
            ++finished;
            break;
        case Outcome::failed:
            ++failed;
            break;
        case Outcome::aborted:
            aborted = true;
            break;
        }
        if (aborted) {
            break;
        }
    }
    if (line->inputs.size() > 1) {
        std::printf("%d of %zu converted, %d failed%s\n",
                    finished,
                    line->inputs.size(),
                    failed,
                    aborted ? ", cancelled" : "");
    }
    if (aborted) {
        return 130;
    }
    return failed == 0 ? 0 : 1;
}
