#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

#include "cli/options.h"
#include "engine/jobrunner.h"
#include "output/docoutputter.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/openmp.h"
#include "platform/pendingfile.h"
#include "platform/privatetemp.h"
#include "platform/text.h"
#include "platform/version.h"
#include "settings/devices.h"
#include "settings/settingsvalidation.h"

namespace {

constexpr int cancelSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The first cancelling signal that arrived, 0 before any. Written by the signal handler, which
// may run on any thread, and read by the page hook and the batch loop.
std::atomic<int> caughtSignal{0};
static_assert(std::atomic<int>::is_always_lock_free,
              "a signal handler may only use lock-free atomics");

bool interrupted()
{
    return caughtSignal.load() != 0;
}

// Only async-signal-safe calls here: the signal may interrupt any thread anywhere, an allocation
// or a held lock included.
extern "C" void onCancelSignal(int signal)
{
    int none = 0;
    if (caughtSignal.compare_exchange_strong(none, signal)) {
        // The renderers see the cancel within their page; the job removes its temporary file
        // itself. The page hook keeps the cancel for a job that starts later.
        cancelRunningJob();
        return;
    }
    // A second signal ends the program at once, the way the default action would, but not before
    // the temporary file of the output being written is gone, and the temporary folders with
    // what the libraries and a job's helper left in them.
    platform::removePendingTempFiles();
    platform::removeTempFoldersNow();
    struct sigaction fallback
    {
    };
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal); // delivered as soon as this handler returns
}

void installCancelHandlers()
{
    struct sigaction action
    {
    };
    action.sa_handler = onCancelSignal;
    sigemptyset(&action.sa_mask);
    for (const int signal : cancelSignals) {
        sigaddset(&action.sa_mask, signal); // one handler never interrupts another
    }
    action.sa_flags = SA_RESTART;
    for (const int signal : cancelSignals) {
        struct sigaction previous
        {
        };
        sigaction(signal, nullptr, &previous);
        // A signal ignored on purpose stays ignored: under nohup a closed terminal must not cancel.
        if (previous.sa_handler != SIG_IGN) {
            sigaction(signal, &action, nullptr);
        }
    }
}

// Standard error for messages and progress alike. Messages come from any of the job's threads and
// progress from the assembling one: one lock keeps a message from landing inside a progress line.
class StderrSink : public platform::ErrorSink
{
public:
    void show(std::u16string_view message) override
    {
        std::string text = platform::toUtf8(message);
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        const std::lock_guard lock(mutex);
        std::fprintf(stderr, "%s%s\n", barShown ? "\n" : "", text.c_str());
        std::fflush(stderr);
        barShown = false;
    }

    // Diagnostics are lines of the same stream: the same lock, the same end of a progress bar.
    void diagnostic(std::u16string_view line) override { show(line); }

    // A progress bar over the terminal's last line ("\r..."), or a whole line of progress.
    void progress(const std::string& text, bool bar)
    {
        const std::lock_guard lock(mutex);
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        barShown = bar;
    }

    // Ends the line of a progress bar, so that what follows starts on a line of its own.
    void endBar()
    {
        const std::lock_guard lock(mutex);
        if (barShown) {
            std::fputc('\n', stderr);
            std::fflush(stderr);
            barShown = false;
        }
    }

private:
    std::mutex mutex;
    bool barShown = false; // a progress bar is on the terminal's last line
};

StderrSink errorSink;

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string formatted(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int size = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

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
                errorSink.progress(
                    formatted("\r[%s%s] %d/%d pages %3d%%  %.1f pages/s  %d:%02d left ",
                              std::string(filled, '#').c_str(),
                              std::string(30 - filled, '.').c_str(),
                              done,
                              total,
                              percent,
                              rate,
                              static_cast<int>(left) / 60,
                              static_cast<int>(left) % 60),
                    true);
            } else {
                errorSink.progress(formatted("\r%d pages  %.1f pages/s ", done, rate), true);
            }
        } else if (total > 0) {
            const int percent = static_cast<int>(static_cast<long long>(done) * 100 / total);
            if (percent / 10 != lastTenth) {
                lastTenth = percent / 10;
                errorSink.progress(formatted("Processing %s, %d%%\n", name.c_str(), percent),
                                   false);
            }
        } else if (done % 10 == 0) {
            errorSink.progress(formatted("Processing %s, %d pages\n", name.c_str(), done), false);
        }
    }

    void end() { errorSink.endBar(); }

private:
    std::int32_t first;
    std::int32_t last;
    bool quiet;
    bool terminal;
    std::string name;
    std::chrono::steady_clock::time_point start;
    int lastTenth = -1;
};

// 0, or 1 when the document could not be opened (the processor has said why).
std::int32_t printInfo(DocProcessor& processor, const std::string& path)
{
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    if (processor.getInfo(author, title, subject, pageCount) != 0) {
        return 1;
    }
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
    return 0;
}

// The reshaping options each profile turns on, as command-line options.
void listReadingOptions()
{
    std::printf("\nReshaping options of the profiles:\n");
    for (const Profile& p : profiles) {
        const Profile::Reading& r = p.reading;
        std::string options;
        options += r.columnMode == columnsAuto ? " --columns auto" : "";
        options += r.stripHeaders ? " --strip-headers" : "";
        options += r.cutMode == cutLeastInk ? " --cut least-ink" : "";
        options += r.skipBlank ? " --skip-blank" : "";
        options += r.levelsMode == levelsAuto ? " --levels auto" : "";
        options += r.fitWhole ? " --fit whole" : "";
        options += r.deskew ? " --deskew" : "";
        options += r.wholeOnDevice ? " --fit whole with a --device but sony-reader" : "";
        std::printf("  %-16s%s\n",
                    platform::toUtf8(p.name).c_str(),
                    options.empty() ? " none" : options.c_str());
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
    listReadingOptions();
}

void listDevices()
{
    std::printf("%-22s %-38s %-11s %-4s %s\n", "device", "screen", "size", "ppi", "colour");
    for (const Device& d : devices) {
        char size[32];
        std::snprintf(size, sizeof size, "%dx%d", d.width, d.height);
        std::printf("%-22s %-38s %-11s %-4d %s\n",
                    d.name,
                    d.displayName,
                    size,
                    d.ppi,
                    d.colour ? "yes" : "no");
    }
}

enum class Outcome
{
    finished,
    failed,
    aborted
};

// The reshaping options, in their command-line spellings.
void printReadingSettings(const ConversionSettings& s)
{
    char levels[32] = "off";
    if (s.levelsMode == levelsAuto) {
        std::snprintf(levels, sizeof levels, "auto");
    } else if (s.levelsMode == levelsFixed) {
        std::snprintf(levels, sizeof levels, "%d,%d", s.levelBlack, s.levelWhite);
    }
    const char* columns = s.columnMode == columnsAuto ? "auto" : s.twoColumn != 0 ? "two" : "one";
    std::printf("columns=%s\nstrip-headers=%d\ncut=%s\nskip-blank=%d\nlevels=%s\ngamma=%g\n"
                "overlap-marker=%d\nfit=%s\npalette=%s\ndeskew=%d\n",
                columns,
                s.stripHeaders ? 1 : 0,
                s.cutMode == cutLeastInk ? "least-ink" : "height",
                s.skipBlank ? 1 : 0,
                levels,
                static_cast<double>(s.gamma),
                s.overlapMarker ? 1 : 0,
                s.fitWhole ? "whole" : "scale",
                s.palette == PaletteMode::eink ? "eink" : "adaptive",
                s.deskew ? 1 : 0);
}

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
                "trim-odd=%s\nfilter=%s\npadding=%d\nno-toc=%d\njobs=%d\n",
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
                s.noToc,
                s.workerCount);
    std::printf("screen-dpi=%d\n", s.screenDpi);
    std::printf("language=%s\n", s.language.empty() ? "en" : s.language.c_str());
    static const char* spreadNames[] = {"keep", "split", "rotate"};
    std::printf("right-to-left=%d\nspreads=%s\nnatural-order=%d\n",
                s.rightToLeft ? 1 : 0,
                spreadNames[static_cast<int>(s.spreads)],
                s.naturalOrder ? 1 : 0);
    printReadingSettings(s);
}

// Refuses, with a message, an output that no format fits or that would overwrite this input or a
// book written earlier in the batch: the user asked for each book to be kept.
bool outputAllowed(const std::u16string& input,
                   const std::u16string& output,
                   const std::vector<std::string>& written)
{
    std::vector<std::u16string> earlier;
    earlier.reserve(written.size());
    for (const std::string& book : written) {
        earlier.push_back(platform::fromUtf8(book));
    }
    return refuseOutputPath(input, output, earlier) == 0;
}

// Sets the range --pages asks for. A range that starts inside the document and ends beyond it
// converts to the document's end, with a note unless quiet (a batch of documents of different
// lengths asks for one range); one that starts beyond it is refused, with a message.
bool choosePages(const CommandLine& line, ConversionSettings& settings)
{
    if (!line.pages) {
        return true;
    }
    const std::int32_t pageCount = settings.lastPage; // as the document said; -1: unknown
    const PageChoice& pages = *line.pages;
    settings.firstPage = pages.first;
    if (pages.last) {
        settings.lastPage = *pages.last;
    }
    if (pageCount < 0 || pages.last.value_or(pages.first) <= pageCount) {
        return true;
    }
    if (pages.first > pageCount) {
        reportError(u"The document has %d page%hs; --pages %hs lies beyond it.",
                    pageCount,
                    pageCount == 1 ? "" : "s",
                    pages.text.c_str());
        return false;
    }
    settings.lastPage = pageCount;
    if (!line.quiet) {
        const std::string converted = pages.first == pageCount
                                          ? formatted("page %d", pageCount)
                                          : formatted("pages %d-%d", pages.first, pageCount);
        errorSink.progress(formatted("The document has %d page%s; --pages %s converts %s.\n",
                                     pageCount,
                                     pageCount == 1 ? "" : "s",
                                     pages.text.c_str(),
                                     converted.c_str()),
                           false);
    }
    return true;
}

// written: the outputs of the inputs converted so far; this one's is added when it succeeds.
Outcome
convert(const CommandLine& line, const std::string& input, std::vector<std::string>& written)
{
    ConversionSettings settings = line.settings;
    const std::u16string path = platform::fromUtf8(input);
    // Checked before the document is opened: a refused output must not cost a render.
    const std::u16string outputPath =
        line.output ? platform::fromUtf8(*line.output) : defaultOutputPath(path);
    if (!outputAllowed(path, outputPath, written)) {
        return Outcome::failed;
    }
    auto processor = createDocProcessor(path, settings);
    if (!processor) {
        return Outcome::failed;
    }
    if (chooseInputDocument(settings, path, *processor) != 0) {
        return Outcome::failed; // the processor has said why the document cannot be opened
    }
    if (!choosePages(line, settings)) {
        return Outcome::failed;
    }
    const auto override = [](platform::Text256& field,
                             std::u16string& whole,
                             const std::optional<std::u16string>& v) {
        if (v) {
            platform::setText(field, *v);
            whole = *v;
        }
    };
    override(settings.title, settings.wholeTexts.title, line.title);
    override(settings.author, settings.wholeTexts.author, line.author);
    override(settings.category, settings.wholeTexts.category, line.category);
    override(settings.publisher, settings.wholeTexts.publisher, line.publisher);
    settings.language = line.language.value_or(settings.language);
    settings.outputPath = outputPath;
    prepareForConversion(*processor, settings);
    if (line.showSettings) {
        printSettings(settings);
        return Outcome::finished;
    }

    Progress progress(settings, line.quiet);
    if (!line.quiet) {
        errorSink.progress(
            formatted("Processing %s -> %s\n", input.c_str(), utf8(settings.outputPath).c_str()),
            false);
    }
    const std::int32_t status = runConversionJob(
        *processor,
        settings,
        [&progress](
            const ConversionSettings&, std::int32_t sourcePage, std::int32_t, gdImageStruct*) {
            progress.page(sourcePage);
            return interrupted() ? 2 : 0;
        });
    progress.end();
    if (status == 0) {
        if (!line.quiet) {
            std::printf("Finished %s!\n", input.c_str());
        }
        written.push_back(utf8(settings.outputPath));
        return Outcome::finished;
    }
    if (interrupted()) {
        std::printf("Aborted processing %s!\n", input.c_str());
        return Outcome::aborted;
    }
    std::printf("Error processing %s!\n", input.c_str());
    return Outcome::failed;
}

// Only a run that asks for OCR pays for starting itself again with one OpenMP thread.
bool asksForOcr(char** argv)
{
    for (char** arg = argv + 1; *arg != nullptr; ++arg) {
        const std::string_view option(*arg);
        if (option == "--") {
            return false;
        }
        if (option == "--ocr" || option.rfind("--ocr-language", 0) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (asksForOcr(argv)) {
        platform::restartWithOneOpenMpThread(argv);
    }
    const platform::PrivateTempFolder temporaryFolder;
    platform::setErrorSink(&errorSink);
    const std::optional<CommandLine> line = parseCommandLine(argc, argv);
    if (!line) {
        return 2;
    }
    platform::showLibraryDiagnostics(line->verbose);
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
    if (line->listDevices) {
        listDevices();
        return 0;
    }
    if (line->info) {
        int failures = 0;
        for (const std::string& input : line->inputs) {
            auto processor = createDocProcessor(platform::fromUtf8(input), line->settings);
            if (!processor || printInfo(*processor, input) != 0) {
                ++failures;
            }
        }
        return failures == 0 ? 0 : 1;
    }

    installCancelHandlers();
    int finished = 0;
    int failed = 0;
    bool aborted = false;
    std::vector<std::string> written;
    for (const std::string& input : line->inputs) {
        if (interrupted()) {
            aborted = true;
            break;
        }
        switch (convert(*line, input, written)) {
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
    // Quiet says nothing of a batch that went well.
    if (line->inputs.size() > 1 && (!line->quiet || failed != 0 || aborted)) {
        std::printf("%d of %zu converted, %d failed%s\n",
                    finished,
                    line->inputs.size(),
                    failed,
                    aborted ? ", cancelled" : "");
    }
    if (aborted) {
        return 128 + caughtSignal.load();
    }
    return failed == 0 ? 0 : 1;
}
