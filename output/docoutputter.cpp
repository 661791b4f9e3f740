/*
 * Supplies the base outputter's default behaviour and picks the output format from a path. The
 * defaults ignore words, contents and texts, so a format overrides just the calls it has a use
 * for. outputFormatOf alone matches extensions; both the refusal of unknown paths and the factory
 * go through it, so a path that passes the first gets an outputter from the second.
 */
#include "output/docoutputter.h"

#include <algorithm>

#include "output/epuboutputter.h"
#include "output/lrf/lrfoutputter.h"
#include "output/pdfoutputter.h"
#include "output/zipoutputter.h"
#include "platform/errorsink.h"

DocOutputter::DocOutputter(std::u16string_view path)
{
    outputPath = path;
}

DocOutputter::~DocOutputter() = default;

void DocOutputter::setPageWords(std::vector<PlacedWord> /*words*/) {}

void DocOutputter::setContents(std::vector<ContentsEntry>) {}

std::int32_t DocOutputter::finish(const unsigned char* /*thumbnailBytes*/,
                                  std::int32_t /*thumbnailByteCount*/,
                                  std::u16string_view /*author*/,
                                  std::u16string_view /*title*/,
                                  std::u16string_view /*category*/,
                                  std::u16string_view /*publisher*/)
{
    return 0;
}

// Message text only, not read by outputFormatOf: a new extension has to be added in both places.
const char16_t* const outputFormatList = u".lrf, .cbz, .zip, .epub or .pdf";

OutputFormat outputFormatOf(std::u16string_view outputPath)
{
    // The folder is cut off first, so the dot in "/books.v2/comic" is not taken for the start of
    // an extension.
    const std::size_t slash = outputPath.find_last_of(u'/');
    const std::u16string_view name =
        slash == std::u16string_view::npos ? outputPath : outputPath.substr(slash + 1);
    const std::size_t dot = name.find_last_of(u'.');
    if (dot == std::u16string_view::npos) {
        return OutputFormat::none;
    }
    // Only ASCII letters are folded, independent of the locale: "A.CBZ" gives "cbz". A name ending
    // in a dot gives an empty extension and so no format.
    std::u16string extension(name.substr(dot + 1));
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char16_t c) {
        return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    });
    if (extension == u"lrf") {
        return OutputFormat::lrf;
    }
    if (extension == u"cbz" || extension == u"zip") {
        return OutputFormat::zip;
    }
    if (extension == u"epub") {
        return OutputFormat::epub;
    }
    if (extension == u"pdf") {
        return OutputFormat::pdf;
    }
    return OutputFormat::none;
}

std::int32_t checkOutputPageSize(OutputFormat format, std::int32_t width, std::int32_t height)
{
    // Every page of such a job would be left out of the book: refuse it before any rendering.
    if (format == OutputFormat::lrf && (width > maxLrfPageWidth || height > maxLrfPageHeight)) {
        return reportError(u"An LRF book holds pages of at most %d x %d pixels; %d x %d is too "
                           u"large. Choose a smaller page size or another format (.cbz).\n",
                           maxLrfPageWidth,
                           maxLrfPageHeight,
                           width,
                           height);
    }
    return 0;
}

std::int32_t refuseUnknownOutputFormat(std::u16string_view outputPath)
{
    if (outputFormatOf(outputPath) != OutputFormat::none) {
        return 0;
    }
    // The message needs a null-terminated string, which a view does not promise.
    const std::u16string path(outputPath);
    return reportError(u"Cannot recognize file extension for writing %s! Known extensions: %s.",
                       path.c_str(),
                       outputFormatList);
}

std::unique_ptr<DocOutputter> createDocOutputter(std::u16string_view outputPath,
                                                 const OutputOptions& options)
{
    // Without a default label a compiler can warn when a new format is not handled here.
    switch (outputFormatOf(outputPath)) {
    case OutputFormat::lrf:
        return std::make_unique<LrfOutputter>(outputPath);
    case OutputFormat::zip:
        return std::make_unique<ZipOutputter>(outputPath, options);
    case OutputFormat::epub:
        return std::make_unique<EpubOutputter>(outputPath, options);
    case OutputFormat::pdf:
        return std::make_unique<PdfOutputter>(outputPath, options);
    case OutputFormat::none:
        break;
    }
    return nullptr;
}
