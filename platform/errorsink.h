#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// Receives every message the user must see. The GUI shows a modal box, the command line prints,
// tests record.
struct ErrorSink
{
    virtual ~ErrorSink() = default;
    virtual void show(std::u16string_view message) = 0; // may block until the user has seen it

    // A message with the reason a library or an escaped exception gave for the failure, in its
    // own words. By default the reason goes to diagnostic() first and the message to show(): the
    // command line prints the reason's line above the message; the dialog shows it as the box's
    // details.
    virtual void showWithReason(std::u16string_view message, std::u16string_view reason);

    // A line for whoever reads a log, never a box: the libraries' remarks (once shown, see
    // platform/diagnostics.h) and the resampler's complaints. By default, standard error.
    virtual void diagnostic(std::u16string_view line);
};

// Once per main() or test fixture, before any job; not owned. Null restores the default sink,
// which writes the message to standard error.
void setErrorSink(ErrorSink* sink);

// The printf-style formatting behind reportError, cut to 1255 code units. Conversions: %s takes
// a UTF-16 text (const char16_t*), %hs a UTF-8 text (const char*), %c a character (int); %d %i
// %u %x %X %o with the l and ll sizes, and %f %g %e take numbers; flags, width and precision as
// in printf; %% is a percent sign.
std::u16string formatMessage(const char16_t* format, ...);

// Sends one line to the installed sink's diagnostic(). Any thread.
void diagnostic(std::string_view utf8Line);

// diagnostic() of a line formatted as printf does (UTF-8, cut at 1255 bytes).
[[gnu::format(printf, 1, 2)]] void diagnosticf(const char* format, ...);

} // namespace platform

// Formats the message (see platform::formatMessage), shows it through the installed sink and
// returns 1, the status of a failure already reported. Thread-safe.
std::int32_t reportError(const char16_t* format, ...);

// reportError with the library's reason for the failure (UTF-8, as libraries give it; empty: none),
// which reaches the sink's showWithReason beside the message.
std::int32_t reportErrorWithReason(std::string_view utf8Reason, const char16_t* format, ...);
