#include "input/gsprocessor.h"

#include <algorithm>
#include <cerrno>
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
// How long one wait for the helper's data lasts before the job's state is looked at again.
constexpr int waitSliceMs = 50;

enum class ReadResult
{
    ok,
    ended,     // the pipe ended before the first byte
    truncated, // the pipe ended after some
    stopped,   // the job stopped meanwhile
    failed,    // errno says why
};

// Reads exactly size bytes of the helper's output into dest, looking at the job's state between
// waits: the interpreter may compute for ever without sending anything.
ReadResult readExactly(int fd, const DocProcessor& processor, unsigned char* dest, std::size_t size)
{
    std::size_t got = 0;
    while (got < size) {
        if (processor.abortRequested()) {
            return ReadResult::stopped;
        }
        const ssize_t count = ::read(fd, dest + got, size - got);
        if (count > 0) {
            got += static_cast<std::size_t>(count);
        } else if (count == 0) {
            return got == 0 ? ReadResult::ended : ReadResult::truncated;
        } else if (errno == EAGAIN) {
            pollfd entry{fd, POLLIN, 0};
            ::poll(&entry, 1, waitSliceMs);
        } else if (errno != EINTR) {
            return ReadResult::failed;
        }
    }
    return ReadResult::ok;
}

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

// Runs one render in a started helper: delivers its pages, shows its messages and returns its
// result, or stops it for a stopped job, a sink's answer, or output that cannot be its.
class HelperSession
{
public:
    HelperSession(const DocProcessor& job, platform::ChildProcess& helper)
        : processor(job), child(helper)
    {
    }

    std::int32_t run(const PageSink& sink)
    {
        while (true) {
            GsFrameHeader header;
            ReadResult read = readExactly(child.output(),
                                          processor,
                                          reinterpret_cast<unsigned char*>(&header),
                                          sizeof header);
            if (read != ReadResult::ok) {
                return failure(read);
            }
            if (const std::string problem = checkGsFrame(header); !problem.empty()) {
                return damaged(problem);
            }
            const auto kind = static_cast<GsFrameKind>(header.kind);
            if (kind == GsFrameKind::page) {
                const std::int32_t answer = deliver(header, sink);
                if (answer != 0) {
                    return answer;
                }
                continue;
            }
            // A message or the end: small, bounded by checkGsFrame.
            std::vector<unsigned char> payload(header.length);
            read = readExactly(child.output(), processor, payload.data(), payload.size());
            if (read != ReadResult::ok) {
                return failure(read == ReadResult::ended ? ReadResult::truncated : read);
            }
            if (kind == GsFrameKind::message) {
                const std::u16string text = platform::fromUtf8(std::string_view(
                    reinterpret_cast<const char*>(payload.data()), payload.size()));
                reportError(u"%s", text.c_str());
                continue;
            }
            std::int32_t result = 0;
            std::memcpy(&result, payload.data(), sizeof result);
            if (result != 0 && result != 1 && result != 255) {
                return damaged("the result " + std::to_string(result));
            }
            child.finish();
            return result;
        }
    }

private:
    // 0 to go on, else what render returns.
    std::int32_t deliver(const GsFrameHeader& header, const PageSink& sink)
    {
        GsPageHeader page;
        ReadResult read = readExactly(
            child.output(), processor, reinterpret_cast<unsigned char*>(&page), sizeof page);
        if (read != ReadResult::ok) {
            return failure(read == ReadResult::ended ? ReadResult::truncated : read);
        }
        if (const std::string problem = checkGsPage(page, header.length); !problem.empty()) {
            return damaged(problem);
        }
        pixels.resize(header.length - sizeof page);
        read = readExactly(child.output(), processor, pixels.data(), pixels.size());
        if (read != ReadResult::ok) {
            return failure(read == ReadResult::ended ? ReadResult::truncated : read);
        }
        // A stopped job takes no more pages, whatever its sink would answer.
        const std::int32_t answer =
            processor.abortRequested() ? 2 : platform::guarded("Ghostscript page", [&] {
                return sink(page.page,
                            pixels.data(),
                            page.width,
                            page.height,
                            page.rowStride,
                            page.bytesPerPixel);
            });
        if (answer != 0) {
            child.stop();
        }
        return answer;
    }

    // The pipe ended, the job stopped, or reading failed.
    std::int32_t failure(ReadResult read)
    {
        const int error = errno;
        if (read == ReadResult::stopped) {
            child.stop();
            return 2;
        }
        if (read == ReadResult::failed) {
            child.stop();
            const std::string why = std::strerror(error);
            return reportError(u"Can't read from the Ghostscript helper: %hs\n", why.c_str());
        }
        const int status = child.finish();
        // A job stopped meanwhile explains the end (a Ctrl-C that reached the child too).
        if (processor.abortRequested()) {
            return 2;
        }
        const std::string how = platform::describeWaitStatus(status);
        return reportError(u"Ghostscript ended unexpectedly with %hs\n", how.c_str());
    }

    std::int32_t damaged(const std::string& problem)
    {
        child.stop();
        return reportError(u"The Ghostscript helper sent damaged data: %hs\n", problem.c_str());
    }

    const DocProcessor& processor;
    platform::ChildProcess& child;
    std::vector<unsigned char> pixels; // the page being delivered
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
    HelperSession session(*this, child);
    return session.run(sink);
}
