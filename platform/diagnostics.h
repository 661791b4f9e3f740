#pragma once

#include <string_view>

namespace platform {

// The rendering libraries' own remarks about a document (Poppler's error callback, Ghostscript's
// error output of a run that succeeded, DjVuLibre's messages) are for whoever reads a log, not for
// the user: they reach the error sink's diagnostics (standard error) only once shown, and are
// hidden until then. Any thread.
void showLibraryDiagnostics(bool shown);
bool libraryDiagnosticsShown();

// Sends "source: text" as one line to the error sink's diagnostic() when diagnostics are shown.
void libraryDiagnostic(const char* source, std::string_view text);

} // namespace platform
