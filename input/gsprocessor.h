#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "input/docprocessor.h"

class PopplerProcessor;

// Renders PostScript, and PDF when useGhostscript is set, with the installed Ghostscript library,
// which runs in the helper program tavrin-gs, one child process a render: the library cannot be
// interrupted from inside, and a child can be killed at any moment. Pages arrive as 8-bit grey
// whatever grayscale says. For a PDF a PopplerProcessor of the same path answers getInfo,
// getPageSize and buildToc.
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
    // The pages and results of renderWithGhostscript (input/gsinterpreter.h), with its messages,
    // from a child process in a private temporary folder of its own. 2 as soon as the attached
    // job stops, even while the interpreter computes without drawing: the child is killed. 1
    // with a message when the helper cannot start, dies or sends what cannot be its data.
    // With collectWords a second helper runs the document with Ghostscript's text device beside
    // it and gives each page its pageWords; a text pass that fails, falls well behind or sends
    // damaged data is stopped, and the pages go on without words, with a diagnostic.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override;
    void getPageSize(std::int32_t page, double& width, double& height) override;
    // Takes over the companion's entries; nothing for PostScript.
    void buildToc() override;

private:
    std::unique_ptr<PopplerProcessor> pdfReader; // null for PostScript
};

// The helper program to run: TAVRIN_GS_HELPER when set and not empty, else tavrin-gs next to
// the running program, in lib/tavrin beside the folder it lies in (the build tree and a moved
// installation), then in the installation's lib/tavrin. Null when none of them exists.
std::optional<std::string> findGhostscriptHelper();
