#include "input/gsprocessor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <poll.h>
#include <unistd.h>

#include "input/gsframes.h"
#include "input/popplerprocessor.h"
#include "platform/childprocess.h"
#include "platform/diagnostics.h"
#include "platform/errorsink.h"
#include "platform/guarded.h"
#include "platform/privatetemp.h"
#include "platform/text.h"

namespace {

constexpr const char* helperName = "tavrin-gs";

// The helper's environment: this process's, with TMPDIR naming the job's own folder when one
// was made. The interpreter keeps its scratch files there and lets documents reach no other.
std::vector<std::string> helperEnvironment(const std::string& tempFolder)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        if ((!tempFolder.empty() && text.starts_with("TMPDIR=")) ||
            text.starts_with(gsHelperDiagnosticsVariable)) {
            continue;
        }
        environment.emplace_back(text);
    }
    if (!tempFolder.empty()) {
        environment.push_back("TMPDIR=" + tempFolder);
    }
    // The interpreter's remarks are written by the helper, so it must know whether they are shown.
    if (platform::libraryDiagnosticsShown()) {
        environment.push_back(std::string(gsHelperDiagnosticsVariable) + "=1");
    }
    return environment;
}

// A float exactly as written, so the helper computes the same resolution from it.
std::string exactText(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%a", static_cast<double>(value));
    return text;
}

// The bound on one page's time: gsPageTimeLimit, or a shorter one in milliseconds from
// TAVRIN_GS_PAGE_LIMIT_MS, which only the tests set (they cannot wait minutes).
std::chrono::milliseconds pageTimeLimit()
{
    const char* text = std::getenv("TAVRIN_GS_PAGE_LIMIT_MS");
    if (text != nullptr) {
        char* end = nullptr;
        const long long value = std::strtoll(text, &end, 10);
        if (end != text && *end == '\0' && value > 0 &&
            std::chrono::milliseconds(value) < gsPageTimeLimit) {
            return std::chrono::milliseconds(value);
        }
    }
    return gsPageTimeLimit;
}

// "5 minutes", or the milliseconds of a shorter bound.
std::string describeLimit(std::chrono::milliseconds limit)
{
    if (limit % std::chrono::minutes(1) == std::chrono::milliseconds::zero()) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit).count();
        return std::to_string(minutes) + (minutes == 1 ? " minute" : " minutes");
    }
    return std::to_string(limit.count()) + " ms";
}

using Clock = std::chrono::steady_clock;

// Reads the words a text pass (the helper run with "text") sends, page by page as the render
// asks for them. The pass runs beside the render and reads the same program, so it is ready
// first as a rule; the pipe holds it back once it is a page ahead. Whatever goes wrong with it,
// the render goes on: the pages get no words from then on, with a diagnostic.
class TextPass
{
public:
    explicit TextPass(platform::ChildProcess& helper) : child(helper) {}

    // Page's words into words: true when they came before deadline. False when the pass has no
    // words for it (a page it skipped), has ended or been given up, or the job stopped.
    bool wordsFor(std::int32_t page,
                  Clock::time_point deadline,
                  const DocProcessor& job,
                  std::vector<SourceWord>& words)
    {
        words.clear();
        if (holdsAhead) {
            if (aheadPage > page) {
                return false;
            }
            holdsAhead = false;
            if (aheadPage == page) {
                words = std::move(ahead);
                return true;
            }
        }
        while (!over) {
            GsFrameHeader header;
            if (!read(&header, sizeof header, page, deadline, job)) {
                return false;
            }
            if (std::string problem = checkGsFrame(header); !problem.empty()) {
                giveUp("the text pass sent damaged data: " + problem);
                return false;
            }
            std::string payload;
            while (payload.size() < header.length) {
                const std::size_t at = payload.size();
                payload.resize(std::min<std::size_t>(header.length, at + (1u << 20)));
                if (!read(payload.data() + at, payload.size() - at, page, deadline, job)) {
                    return false;
                }
            }
            switch (static_cast<GsFrameKind>(header.kind)) {
            case GsFrameKind::message:
                platform::libraryDiagnostic("Ghostscript text pass", payload);
                continue;
            case GsFrameKind::done:
                over = true; // the document has no more text
                return false;
            case GsFrameKind::page:
                giveUp("the text pass sent a page");
                return false;
            case GsFrameKind::words:
                break;
            }
            std::int32_t number = 0;
            if (std::string problem = readGsWords(payload, number, words); !problem.empty()) {
                giveUp("the text pass sent damaged data: " + problem);
                return false;
            }
            if (number == page) {
                return true;
            }
            if (number > page) {
                holdsAhead = true;
                aheadPage = number;
                ahead = std::move(words);
                words.clear();
                return false;
            }
        }
        return false;
    }

private:
    bool read(void* dest,
              std::size_t size,
              std::int32_t page,
              Clock::time_point deadline,
              const DocProcessor& job)
    {
        auto* bytes = static_cast<unsigned char*>(dest);
        std::size_t got = 0;
        while (got < size) {
            if (job.abortRequested()) {
                giveUp({});
                return false;
            }
            const ssize_t count = ::read(child.output(), bytes + got, size - got);
            if (count > 0) {
                got += static_cast<std::size_t>(count);
            } else if (count == 0) {
                giveUp("the text pass ended before page " + std::to_string(page));
                return false;
            } else if (errno == EAGAIN) {
                const auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    giveUp("the text pass had no words for page " + std::to_string(page) +
                           " when it was drawn");
                    return false;
                }
                const auto wait = std::min(std::chrono::milliseconds(50),
                                           std::chrono::ceil<std::chrono::milliseconds>(left));
                pollfd entry{child.output(), POLLIN, 0};
                ::poll(&entry, 1, static_cast<int>(wait.count()));
            } else if (errno != EINTR) {
                giveUp(std::string("can't read from the text pass: ") + std::strerror(errno));
                return false;
            }
        }
        return true;
    }

    // why: empty for a stopped job, which needs no word.
    void giveUp(const std::string& why)
    {
        over = true;
        child.stop();
        if (!why.empty()) {
            platform::libraryDiagnostic("Ghostscript",
                                        why + "; the pages from it on have no text layer");
        }
    }

    platform::ChildProcess& child;
    bool over = false;
    bool holdsAhead = false; // the words of a later page came while a page was asked for
    std::int32_t aheadPage = 0;
    std::vector<SourceWord> ahead;
};

// The words clipped to a raster of width x height: a box outside it shows nowhere.
void clipWords(std::vector<SourceWord>& words, std::int32_t width, std::int32_t height)
{
    for (SourceWord& word : words) {
        word.left = std::clamp(word.left, 0, width);
        word.right = std::clamp(word.right, 0, width);
        word.top = std::clamp(word.top, 0, height);
        word.bottom = std::clamp(word.bottom, 0, height);
    }
    std::erase_if(words, [](const SourceWord& word) {
        return word.right <= word.left || word.bottom <= word.top;
    });
}

// Runs one render in a started helper: delivers its pages, shows its messages and returns its
// result, or stops it for a stopped job, a sink's answer, a page that takes too long, or output
// that cannot be its.
class HelperSession : public GsFrameHandler
{
public:
    // text: the text pass that gives the pages their words, or null.
    HelperSession(DocProcessor& job,
                  platform::ChildProcess& helper,
                  TextPass* text,
                  const PageSink& pageSink,
                  std::int32_t firstPage,
                  std::int32_t lastPageAsked)
        : processor(job), child(helper), textPass(text), sink(pageSink), nextPage(firstPage),
          lastPage(lastPageAsked)
    {
    }

    std::int32_t run()
    {
        const std::chrono::milliseconds limit = pageTimeLimit();
        const GsStreamEnd end = readGsFrames(child.output(), *this, limit);
        using How = GsStreamEnd::How;
        switch (end.how) {
        case How::done:
            child.finish();
            return end.result;
        case How::refused:
            child.stop();
            return end.result;
        case How::stopped:
            child.stop();
            return 2;
        case How::damaged:
            child.stop();
            return reportError(u"The Ghostscript helper sent damaged data: %hs\n",
                               end.problem.c_str());
        case How::timedOut: {
            child.stop();
            const std::string bound = describeLimit(limit);
            return reportError(u"Ghostscript worked on page %d for more than %hs without "
                               u"finishing it, and was stopped\n",
                               nextPage,
                               bound.c_str());
        }
        case How::failed: {
            child.stop();
            const std::string why = std::strerror(end.error);
            return reportError(u"Can't read from the Ghostscript helper: %hs\n", why.c_str());
        }
        case How::ended:
        case How::truncated:
            break;
        }
        const int status = child.finish();
        // A job stopped meanwhile explains the end (a Ctrl-C that reached the child too).
        if (processor.abortRequested()) {
            return 2;
        }
        const std::string how = platform::describeWaitStatus(status);
        return reportError(u"Ghostscript ended unexpectedly with %hs\n", how.c_str());
    }

    bool stopRequested() const override { return processor.abortRequested(); }

    std::int32_t page(const GsPageHeader& page, const unsigned char* pixels) override
    {
        // Pages come in increasing order within the range (the interpreter may skip one that
        // cannot be rendered); any other number would place a page where it is not.
        if (page.page < nextPage) {
            child.stop();
            return reportError(u"The Ghostscript helper sent damaged data: page %d where page "
                               u"%d or a later one was due\n",
                               page.page,
                               nextPage);
        }
        if (lastPage != -1 && page.page > lastPage) {
            child.stop();
            return reportError(u"The Ghostscript helper sent damaged data: page %d beyond the "
                               u"last page asked for, %d\n",
                               page.page,
                               lastPage);
        }
        nextPage = page.page + 1;
        processor.pageWords.clear();
        if (textPass != nullptr) {
            // The text pass may take as long as the render took for the page, and a little
            // more: it is given up only when it falls well behind.
            const Clock::time_point now = Clock::now();
            const Clock::duration wait = std::max<Clock::duration>(
                now - pageStarted, std::min<Clock::duration>(textWaitFloor, pageTimeLimit()));
            if (textPass->wordsFor(page.page, now + wait, processor, processor.pageWords)) {
                clipWords(processor.pageWords, page.width, page.height);
            }
        }
        const std::int32_t answer = platform::guarded("Ghostscript page", [&] {
            return sink(
                page.page, pixels, page.width, page.height, page.rowStride, page.bytesPerPixel);
        });
        processor.pageWords.clear();
        pageStarted = Clock::now();
        return answer;
    }

    void message(std::string_view text) override
    {
        const std::u16string shown = platform::fromUtf8(text);
        reportError(u"%s", shown.c_str());
    }

private:
    static constexpr std::chrono::seconds textWaitFloor{2};

    DocProcessor& processor;
    platform::ChildProcess& child;
    TextPass* textPass;
    const PageSink& sink;
    Clock::time_point pageStarted = Clock::now(); // the render began the page due
    std::int32_t nextPage;                        // the page the helper works on, or a later one
    std::int32_t lastPage;                        // -1: to the end
};

} // namespace

std::optional<std::string> findGhostscriptHelper()
{
    const char* chosen = std::getenv("TAVRIN_GS_HELPER");
    if (chosen != nullptr && *chosen != '\0') {
        return std::string(chosen);
    }
    std::vector<std::filesystem::path> candidates;
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const auto folder = program.parent_path();
        candidates.push_back(folder / helperName);
        candidates.push_back(folder.parent_path() / "lib" / "tavrin" / helperName);
    }
    candidates.emplace_back(TAVRIN_INSTALLED_GS_HELPER);
    for (const auto& candidate : candidates) {
        if (std::filesystem::is_regular_file(candidate, error)) {
            return candidate.string();
        }
    }
    return std::nullopt;
}

GSProcessor::GSProcessor(std::u16string_view path) : DocProcessor(path)
{
    // Only the file's own extension tells: a PostScript file in "old.pdf.d/" is no PDF.
    if (finalExtension(fileName) == u"pdf") {
        pdfReader = std::make_unique<PopplerProcessor>(fileName);
    }
}

GSProcessor::~GSProcessor() = default;

std::int32_t GSProcessor::getInfo(platform::Text256& author,
                                  platform::Text256& title,
                                  platform::Text256& subject,
                                  std::int32_t& pageCount)
{
    pageCount = -1;
    if (pdfReader) {
        return pdfReader->getInfo(author, title, subject, pageCount);
    }
    return 0;
}

void GSProcessor::getPageSize(std::int32_t page, double& width, double& height)
{
    if (pdfReader) {
        pdfReader->getPageSize(page, width, height);
    } else {
        DocProcessor::getPageSize(page, width, height);
    }
}

void GSProcessor::buildToc()
{
    if (pdfReader) {
        pdfReader->buildToc();
        std::swap(toc, pdfReader->toc);
    }
}

std::int32_t
GSProcessor::render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink)
{
    // Page numbers start at 1 as in the other processors; a range that ends before it starts
    // asks for nothing, which the interpreter would otherwise answer with an error.
    firstPage = std::max(firstPage, 1);
    if (lastPage != -1 && lastPage < firstPage) {
        return 0;
    }
    const auto helper = findGhostscriptHelper();
    if (!helper) {
        return reportError(u"Can't find %hs, the program that runs Ghostscript. Please "
                           u"reinstall Tavrin\n",
                           helperName);
    }
    // Declared before the child: the folder goes only once the child is reaped.
    const platform::JobTempFolder tempFolder;
    platform::ChildProcess child;
    const std::vector<std::string> arguments{helperName,
                                             std::to_string(::getpid()),
                                             exactText(renderScale),
                                             std::to_string(firstPage),
                                             std::to_string(lastPage),
                                             platform::toUtf8(fileName)};
    if (const int error = child.start(*helper, arguments, helperEnvironment(tempFolder.path()))) {
        const std::string why = std::strerror(error);
        return reportError(u"Can't run %hs: %hs\n", helper->c_str(), why.c_str());
    }
    // The page's words come from a second helper that runs the document with the text device
    // beside the render: one interpreter cannot draw and extract at once, and one after the
    // other would add the interpretation's time to every page.
    platform::ChildProcess textChild;
    std::optional<TextPass> textPass;
    if (collectWords) {
        std::vector<std::string> textArguments = arguments;
        textArguments.emplace_back("text");
        if (textChild.start(*helper, textArguments, helperEnvironment(tempFolder.path())) == 0) {
            textPass.emplace(textChild);
        } else {
            platform::libraryDiagnostic("Ghostscript", "the text pass cannot start");
        }
    }
    HelperSession session(*this, child, textPass ? &*textPass : nullptr, sink, firstPage, lastPage);
    return session.run();
}
