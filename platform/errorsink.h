#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// Receives every message the user must see. The GUI shows a modal box, the command line prints,
// tests record.
struct ErrorSink
{
    virtual ~ErrorSink() = default;
    virtual void show(std::u16string_view message) = 0; // may block until the user has seen it
};

// Once per main() or test fixture, before any job; not owned. Null restores the default sink,
// which writes the message to standard error.
void setErrorSink(ErrorSink* sink);

// The printf-style formatting behind reportError, cut to 1255 code units. Conversions: %s takes
// a UTF-16 text (const char16_t*), %hs a UTF-8 text (const char*), %c a character (int); %d %i
// %u %x %X %o with the l and ll sizes, and %f %g %e take numbers; flags, width and precision as
// in printf; %% is a percent sign.
std::u16string formatMessage(const char16_t* format, ...);

} // namespace platform

// Formats the message (see platform::formatMessage), shows it through the installed sink and
// returns 1, the status of a failure already reported. Thread-safe.
std::int32_t reportError(const char16_t* format, ...);
