/*
 * Checks two decisions that depend on the output format: whether a page size is allowed, and which
 * format a file name asks for. Both run through tables of inputs and expected answers, the first
 * also comparing the error text.
 */
#include "output/docoutputter.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

TEST(CheckOutputPageSize, RefusesPagesBeyondWhatTheFormatHolds)
{
    fixtures::RecordingErrorSink errors;
    const auto tooLarge = [](const char* size) {
        return std::vector<std::string>{
            std::string("An LRF book holds pages of at most 600 x 800 pixels; ") + size +
            " is too large. Choose a smaller page size or another format (.cbz).\n"};
    };
    // The limits are inclusive, so 600 x 800 passes. One side over is enough to refuse: 601 x 754
    // fails by width, 600 x 801 by height. The other formats take 6000 x 8000.
    const std::tuple<OutputFormat, std::int32_t, std::int32_t, std::vector<std::string>> cases[] = {
        {OutputFormat::lrf, 600, 800, {}},
        {OutputFormat::lrf, 584, 754, {}},
        {OutputFormat::lrf, 601, 754, tooLarge("601 x 754")},
        {OutputFormat::lrf, 600, 801, tooLarge("600 x 801")},
        {OutputFormat::zip, 6000, 8000, {}},
        {OutputFormat::epub, 6000, 8000, {}},
        {OutputFormat::pdf, 6000, 8000, {}},
        {OutputFormat::none, 6000, 8000, {}},
    };
    for (const auto& [format, width, height, expected] : cases) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // One sink serves the whole table, so messages of the previous case must go first.
        errors.clear();
        EXPECT_EQ(checkOutputPageSize(format, width, height), expected.empty() ? 0 : 1);
        EXPECT_EQ(errors.messages(), expected);
    }
}

TEST(OutputFormatOf, NamesTheFormatByTheFinalExtensionInAnyCase)
{
    // The last extension decides: book.pdf.cbz is a ZIP. A dot in a folder name does not count,
    // and a bare "pdf" has no extension.
    const std::tuple<const char16_t*, OutputFormat> cases[] = {
        {u"book.epub", OutputFormat::epub},
        {u"/a.b/BOOK.EPUB", OutputFormat::epub},
        {u"book.pdf", OutputFormat::pdf},
        {u"book.Pdf", OutputFormat::pdf},
        {u"book.pdf.cbz", OutputFormat::zip},
        {u"book.epub.txt", OutputFormat::none},
        {u"pdf", OutputFormat::none},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(outputFormatOf(path), expected);
    }
    EXPECT_EQ(std::u16string(outputFormatList), u".lrf, .cbz, .zip, .epub or .pdf");
}
