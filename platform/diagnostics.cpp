#include "platform/diagnostics.h"

#include <atomic>
#include <string>

#include "platform/errorsink.h"

namespace platform {

namespace {

std::atomic<bool> diagnosticsShown{false};

} // namespace

void showLibraryDiagnostics(bool shown)
{
    diagnosticsShown.store(shown);
}

bool libraryDiagnosticsShown()
{
    return diagnosticsShown.load();
}

void libraryDiagnostic(const char* source, std::string_view text)
{
    if (!diagnosticsShown.load()) {
        return;
    }
    while (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    // One call per line keeps the lines of several render threads apart.
    std::string line = source;
    line += ": ";
    line += text;
    diagnostic(line);
}

} // namespace platform
