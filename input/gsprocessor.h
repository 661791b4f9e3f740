#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "input/docprocessor.h"

class PopplerProcessor;

// Renders PostScript, and PDF when useGhostscript is set, with the installed Ghostscript library,
// loaded anew for every render. Pages arrive as 8-bit grey whatever grayscale says. For a PDF a
// PopplerProcessor of the same path answers getInfo, getPageSize and buildToc.
class GSProcessor : public DocProcessor
{
public:
    // Opens only the PDF companion (when the path contains ".pdf"); Ghostscript reads the file
    // during render.
    explicit GSProcessor(std::u16string_view path);
    ~GSProcessor() override;

    // pageCount -1 and 0, or the companion's answer, which overwrites the texts and the count.
    std::int32_t getInfo(platform::Text256& author,
                         platform::Text256& title,
                         platform::Text256& subject,
                         std::int32_t& pageCount) override;
    // One render in the process at a time (others wait). 0 when the interpreter finished, 1 when
    // the library is missing or incomplete or the interpreter failed fatally, 255 for its other
    // errors, 2 when the attached job stopped meanwhile; a non-zero sink answer stops the
    // interpreter and is returned. The document may write, rename and delete no file, nor read
    // the temporary folder. The explanation of an error from the interpreter's standard output
    // and what it writes to its error output are shown in one message when it ends. A page too
    // large for the frame bound is rendered alone at the highest resolution that fits, with a
    // message.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    void getPageSize(std::int32_t page, double& width, double& height) override;
    // Takes over the companion's entries; nothing for PostScript.
    void buildToc() override;

private:
    std::unique_ptr<PopplerProcessor> pdfReader; // null for PostScript
};

// The interpreter's argument vector for one render, element 0 first. The file is not among them:
// it runs once the interpreter is initialised and its file access limited.
std::vector<std::string>
ghostscriptArguments(float renderScale, std::int32_t firstPage, std::int32_t lastPage);

// Resolves the entry points with lookup (dlsym on the loaded library) in their fixed order and
// checks the revision. Empty when the library is usable, else the user's message. Shared by
// loading and by tests that stand in for a library.
std::string checkGhostscriptApi(const std::function<void*(const char* name)>& lookup);
