#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "input/docprocessor.h"

// The Ghostscript interpreter run in this process, as the helper program tavrin-gs runs it for
// GSProcessor. It cannot be interrupted from outside (Debian's library never calls its poll
// callback), so a caller that must stop at any moment runs it in a child process and kills that.

// Renders pages firstPage (at least 1) to lastPage (-1: to the end) of the file at path
// (UTF-8) with the installed library, loaded anew, delivering 8-bit grey pages to the sink. One
// render in the process at a time (others wait): the library allows one interpreter a process.
// 0 when the interpreter finished, 1 when the library is missing or incomplete or the
// interpreter failed fatally, 255 for its other errors; a non-zero sink answer stops the
// interpreter and is returned. The document may write, rename and delete no file, nor read the
// temporary folder. The explanation of an error from the interpreter's standard output and what
// it writes to its error output are shown in one message when it ends. A page too large for the
// frame bound is rendered alone at the highest resolution that fits, with a message.
std::int32_t renderWithGhostscript(const std::string& path,
                                   float renderScale,
                                   std::int32_t firstPage,
                                   std::int32_t lastPage,
                                   const PageSink& sink);

// A text pass over the same pages, as a render's but with Ghostscript's text extraction device
// (txtwrite, TextFormat 0; see input/gstext.h), which writes its text to descriptor 1, the
// process's standard output (the document's own printing goes where a render's does). Results,
// messages and file access as renderWithGhostscript's, one run at a time.
std::int32_t extractTextWithGhostscript(const std::string& path,
                                        float renderScale,
                                        std::int32_t firstPage,
                                        std::int32_t lastPage);

// The interpreter's argument vector for one render, element 0 first. The file is not among them:
// it runs once the interpreter is initialised and its file access limited.
std::vector<std::string>
ghostscriptArguments(float renderScale, std::int32_t firstPage, std::int32_t lastPage);

// Resolves the entry points with lookup (dlsym on the loaded library) in their fixed order and
// checks the revision. Empty when the library is usable, else the user's message. Shared by
// loading and by tests that stand in for a library.
// The same for a text pass.
std::vector<std::string>
ghostscriptTextArguments(float renderScale, std::int32_t firstPage, std::int32_t lastPage);

std::string checkGhostscriptApi(const std::function<void*(const char* name)>& lookup);
