/*
 * Formats UTF-16 messages printf-style and hands them to the one installed sink, or to a
 * standard-error sink while none is installed. The variadic entry points only gather their
 * arguments: the UTF-16 ones share one formatter, while the narrow diagnostic path uses the C
 * library's and converts afterwards. Both cut their result at the same limit. The installed
 * pointer is the only state that changes, and it is looked up afresh for each message, so a sink
 * must outlive its installation.
 */
#include "platform/errorsink.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/text.h"

namespace platform {

namespace {

constexpr std::size_t maxMessageUnits = 1255;

// Adds a newline only when the text lacks one, so "abc" and "abc\n" both come out as one line.
void writeLine(std::u16string_view message)
{
    const std::string text = toUtf8(message);
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

struct StderrSink : ErrorSink
{
    void show(std::u16string_view message) override { writeLine(message); }
};

StderrSink defaultSink;
// Atomic because messages may be reported on one thread while another installs a sink; null
// selects defaultSink.
std::atomic<ErrorSink*> installedSink{nullptr};

// Formats one numeric conversion with the C library, from a directive such as "%-04ld".
template <typename T>
void appendNumber(std::u16string& out, const std::string& directive, T value)
{
    char buffer[128];
    const int n = std::snprintf(buffer, sizeof buffer, directive.c_str(), value);
    if (n > 0) {
        // snprintf returns the length it wanted, not what it stored: "%200d" gives 200, but only
        // 127 characters are in the buffer.
        out += fromUtf8(std::string_view(buffer, std::min<std::size_t>(n, sizeof buffer - 1)));
    }
}

// Walks the format once, taking arguments from args strictly in order; the caller keeps va_start
// and va_end. The loop stops once the output passes the limit, but a single long %s can overshoot
// it by far, hence the cut on return.
std::u16string vformat(const char16_t* format, va_list args)
{
    std::u16string out;
    if (format == nullptr) {
        return out;
    }
    for (const char16_t* p = format; *p != u'\0' && out.size() <= maxMessageUnits; ++p) {
        if (*p != u'%') {
            out += *p;
            continue;
        }
        std::string directive = "%";
        ++p;
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            directive += static_cast<char>(*p++);
        }
        while ((*p >= u'0' && *p <= u'9') || *p == u'.') {
            directive += static_cast<char>(*p++);
        }
        int longs = 0;
        bool narrow = false;
        for (; *p == u'l' || *p == u'h'; ++p) {
            if (*p == u'l') {
                ++longs;
            } else {
                narrow = true;
            }
        }
        const char16_t conversion = *p;
        switch (conversion) {
        case u'%':
            out += u'%';
            break;
        case u's':
            if (narrow) {
                const char* s = va_arg(args, const char*);
                out += fromUtf8(s == nullptr ? "(null)" : s);
            } else {
                const char16_t* s = va_arg(args, const char16_t*);
                out += s == nullptr ? std::u16string(u"(null)") : std::u16string(s);
            }
            break;
        case u'c':
            // A character passed through an ellipsis is promoted to int, so it must be read as
            // one.
            out += static_cast<char16_t>(va_arg(args, int));
            break;
        case u'd':
        case u'i':
        case u'u':
        case u'x':
        case u'X':
        case u'o':
            // The size letters were left out of directive while parsing and return here, so the
            // text given to snprintf matches the type read by va_arg: "%-04ld" is rebuilt from
            // "%-04", "l" and "d", and reads a long.
            directive += longs == 0 ? "" : (longs == 1 ? "l" : "ll");
            directive += static_cast<char>(conversion);
            if (longs == 0) {
                appendNumber(out, directive, va_arg(args, int));
            } else if (longs == 1) {
                appendNumber(out, directive, va_arg(args, long));
            } else {
                appendNumber(out, directive, va_arg(args, long long));
            }
            break;
        case u'f':
        case u'g':
        case u'e':
        case u'G':
        case u'E':
            directive += static_cast<char>(conversion);
            appendNumber(out, directive, va_arg(args, double));
            break;
        default:
            // An unknown conversion is shown as written; a format ending in '%' stops here.
            out += u'%';
            if (conversion == u'\0') {
                // Returning here keeps the loop's ++p from stepping past the terminator.
                return std::u16string(cutUtf16(out, maxMessageUnits));
            }
            out += conversion;
            break;
        }
    }
    return std::u16string(cutUtf16(out, maxMessageUnits));
}

ErrorSink& currentSink()
{
    ErrorSink* sink = installedSink.load();
    return sink != nullptr ? *sink : static_cast<ErrorSink&>(defaultSink);
}

} // namespace

void ErrorSink::showWithReason(std::u16string_view message, std::u16string_view reason)
{
    // Goes through the virtual diagnostic(), so a sink that overrides only that still receives the
    // reason.
    diagnostic(reason);
    show(message);
}

void ErrorSink::diagnostic(std::u16string_view line)
{
    writeLine(line);
}

void setErrorSink(ErrorSink* sink)
{
    installedSink.store(sink);
}

void diagnostic(std::string_view utf8Line)
{
    currentSink().diagnostic(fromUtf8(utf8Line));
}

void diagnosticf(const char* format, ...)
{
    char buffer[maxMessageUnits + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n >= 0) {
        // vsnprintf reports the untruncated length: for a 2000-byte line n is 2000, but 1255 bytes
        // are passed on.
        diagnostic(std::string_view(buffer, std::min<std::size_t>(n, sizeof buffer - 1)));
    }
}

std::u16string formatMessage(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    std::u16string text = vformat(format, args);
    va_end(args);
    return text;
}

} // namespace platform

std::int32_t reportError(const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::u16string text = platform::vformat(format, args);
    va_end(args);
    platform::currentSink().show(text);
    return 1;
}

std::int32_t reportErrorWithReason(std::string_view utf8Reason, const char16_t* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::u16string text = platform::vformat(format, args);
    va_end(args);
    // Without a reason the plain show() is used, which spares the sink an empty diagnostic line.
    if (utf8Reason.empty()) {
        platform::currentSink().show(text);
    } else {
        platform::currentSink().showWithReason(text, platform::fromUtf8(utf8Reason));
    }
    return 1;
}
