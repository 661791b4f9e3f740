/*
 * Decodes small generated pictures through deliverPicture and checks what reaches the page sink,
 * then checks the rules that choose, order and name archive entries. The decode helper runs one
 * picture with a recording sink, so a test can compare the number of sink calls, their geometry
 * and pixels, and the returned code. Failures are told apart by two traces: no sink call, and a
 * message in the RecordingErrorSink that each decoding test creates before its first decode.
 */
#include "input/picturedecoder.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// One sink call as it arrived. The pixels are a copy, so they can be compared after deliverPicture
// has returned, whatever becomes of the decoder's buffer.
struct Delivered
{
    std::int32_t page = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowStride = 0;
    std::int32_t bytesPerPixel = 0;
    std::vector<unsigned char> pixels;
};

// Decodes bytes named name and records every sink call; the sink answers with answer.
std::vector<Delivered> decode(const std::string& bytes,
                              const std::string& name,
                              bool grayscale,
                              std::int32_t* result = nullptr,
                              std::int32_t answer = 0)
{
    std::vector<Delivered> calls;
    const PageSink sink = [&](std::int32_t page,
                              const unsigned char* pixels,
                              std::int32_t width,
                              std::int32_t height,
                              std::int32_t rowStride,
                              std::int32_t bytesPerPixel) {
        // Copies height * rowStride bytes, so padding at the end of a row would land in pixels too
        // and break the exact comparisons below.
        calls.push_back(Delivered{
            page, width, height, rowStride, bytesPerPixel, {pixels, pixels + height * rowStride}});
        return answer;
    };
    // The page number is fixed at 4, a value that cannot be mistaken for a default; the sink must
    // get it back unchanged.
    const std::int32_t code = deliverPicture(reinterpret_cast<const unsigned char*>(bytes.data()),
                                             bytes.size(),
                                             name,
                                             4,
                                             sink,
                                             grayscale);
    if (result != nullptr) {
        *result = code;
    }
    return calls;
}

TEST(DeliverPicture, DecodesEachFormatAtItsSizeInGreyAndRgb)
{
    fixtures::RecordingErrorSink errors;
    // The last two names repeat formats in upper and mixed case, because the format marker in a
    // name is matched without regard to case.
    const std::tuple<const char*, std::string> cases[] = {
        {"p.gif", fixtures::gifPicture(5, 3, 255, 255, 255)},
        {"p.png", fixtures::pngPicture(5, 3, 255, 255, 255)},
        {"p.jpg", fixtures::jpegPicture(5, 3, 255, 255, 255)},
        {"p.jpeg", fixtures::jpegPicture(5, 3, 255, 255, 255)},
        {"p.webp", fixtures::webpPicture(5, 3, 255, 255, 255)},
        {"P.JPG", fixtures::jpegPicture(5, 3, 255, 255, 255)},
        {"P.WebP", fixtures::webpPicture(5, 3, 255, 255, 255)},
    };
    for (const auto& [name, bytes] : cases) {
        for (const bool grayscale : {true, false}) {
            SCOPED_TRACE(std::string(name) + (grayscale ? " grey" : " rgb"));
            // Bytes per pixel, 1 for grey and 3 for RGB. Rows are packed without padding: 5 pixels
            // make a stride of 5 or 15 bytes, and 5 x 3 pixels make 15 or 45 bytes in all.
            const int b = grayscale ? 1 : 3;
            const auto calls = decode(bytes, name, grayscale);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].page, 4);
            EXPECT_EQ(calls[0].width, 5);
            EXPECT_EQ(calls[0].height, 3);
            EXPECT_EQ(calls[0].rowStride, 5 * b);
            EXPECT_EQ(calls[0].bytesPerPixel, b);
            EXPECT_EQ(calls[0].pixels, std::vector<unsigned char>(15 * b, 255));
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DeliverPicture, AnAnimatedWebpIsItsFirstFrameOnTheCanvas)
{
    fixtures::RecordingErrorSink errors;
    // The first frame covers columns 2 and 3, the canvas around it is transparent; the second
    // frame, grey over the whole canvas, is not shown.
    const std::string animation =
        fixtures::animatedWebp(6, 3, {{2, 0, 2, 3, 0, 0, 0}, {0, 0, 6, 3, 128, 128, 128}});
    for (const bool grayscale : {true, false}) {
        SCOPED_TRACE(grayscale ? "grey" : "rgb");
        const auto calls = decode(animation, "a.webp", grayscale);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].width, 6);
        EXPECT_EQ(calls[0].height, 3);
        const int b = grayscale ? 1 : 3;
        std::vector<unsigned char> expected;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 6; ++x) {
                // Appends b equal bytes for one pixel. In RGB a row is 6 bytes of 255, 6 of 0 and
                // 6 of 255, so the transparent canvas must come out white and the frame must keep
                // its offset of 2 columns.
                expected.insert(expected.end(), b, x == 2 || x == 3 ? 0 : 255);
            }
        }
        EXPECT_EQ(calls[0].pixels, expected);
    }
    EXPECT_TRUE(errors.messages().empty()) << ::testing::PrintToString(errors.messages());
}

TEST(DeliverPicture, TransparentPixelsLieOnWhitePaper)
{
    fixtures::RecordingErrorSink errors;
    // Black strokes on rows 1 and 3, the rest transparent; pixel (0, 0) is grey 100 at half
    // opacity in PNG and WebP (fully transparent in GIF).
    const std::tuple<const char*, std::string, unsigned char> cases[] = {
        {"strokes.png", fixtures::transparentPng(6, 5), 177},
        {"strokes.webp", fixtures::transparentWebp(6, 5), 177},
        {"strokes.gif", fixtures::transparentGif(6, 5), 255},
    };
    // The corner value is grey 100 mixed half and half with paper white: (100 + 255) / 2 is 177.5,
    // and 177 is expected. A fully transparent corner is plain 255.
    for (const auto& [name, bytes, corner] : cases) {
        for (const bool grayscale : {true, false}) {
            SCOPED_TRACE(std::string(name) + (grayscale ? " grey" : " rgb"));
            const auto calls = decode(bytes, name, grayscale);
            ASSERT_EQ(calls.size(), 1u);
            const int b = grayscale ? 1 : 3;
            const std::vector<unsigned char>& pixels = calls[0].pixels;
            for (int y = 0; y < 5; ++y) {
                for (int x = 0; x < 6; ++x) {
                    const bool stroke = y == 1 || y == 3;
                    // The GIF's strokes are expected at 1 and those of the other two at 0. The
                    // corner value applies to pixel (0, 0) alone, which no stroke covers.
                    const unsigned char expected =
                        stroke ? (name == std::string("strokes.gif") ? 1 : 0)
                               : (x == 0 && y == 0 ? corner : 255);
                    for (int k = 0; k < b; ++k) {
                        // Rows are taken as packed, 6 pixels of b bytes each: in RGB, pixel x = 2,
                        // y = 1 starts at byte (1 * 6 + 2) * 3 = 24.
                        EXPECT_EQ(pixels[static_cast<std::size_t>((y * 6 + x) * b + k)], expected)
                            << x << "," << y;
                    }
                }
            }
        }
    }
    EXPECT_TRUE(errors.messages().empty());
}

TEST(DeliverPicture, GreyUsesSinglePrecisionWeightsAndRounding)
{
    fixtures::RecordingErrorSink errors;
    // (53, 19, 0) sums to 26.99999997 in double, which rounds to 27 in single precision;
    // (255, 205, 30) gives 200 with single-precision weights but 199 with double ones.
    const std::tuple<int, int, int, unsigned char> cases[] = {
        {255, 255, 255, 255},
        {0, 0, 0, 0},
        {53, 19, 0, 27},
        {255, 205, 30, 200},
        {10, 200, 30, 123},
    };
    // The fraction is dropped, not rounded to the nearest: with the usual weights 0.299, 0.587 and
    // 0.114, (10, 200, 30) gives 2.99 + 117.4 + 3.42 = 123.81 and must come out as 123. This is
    // why a sum a hair under 27 or 200 matters at all.
    for (const auto& [red, green, blue, grey] : cases) {
        SCOPED_TRACE(testing::Message() << red << "," << green << "," << blue);
        // True colour through PNG, palette through GIF.
        for (const auto& [name, bytes] :
             {std::pair{"c.png", fixtures::pngPicture(2, 2, red, green, blue)},
              std::pair{"c.gif", fixtures::gifPicture(2, 2, red, green, blue)}}) {
            SCOPED_TRACE(name);
            const auto calls = decode(bytes, name, true);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].pixels, std::vector<unsigned char>(4, grey));
        }
    }
}

TEST(DeliverPicture, RgbKeepsRedGreenBlueOrderFromTrueColourAndPalette)
{
    fixtures::RecordingErrorSink errors;
    // Two pixels of three different values, so swapped channels or a wrong step from one pixel to
    // the next would both show.
    const std::vector<unsigned char> expected = {10, 200, 30, 10, 200, 30};
    EXPECT_EQ(decode(fixtures::pngPicture(2, 1, 10, 200, 30), "c.png", false).at(0).pixels,
              expected);
    EXPECT_EQ(decode(fixtures::gifPicture(2, 1, 10, 200, 30), "c.gif", false).at(0).pixels,
              expected);
}

TEST(DeliverPicture, FirstMarkerInTestOrderPicksTheDecoder)
{
    fixtures::RecordingErrorSink errors;
    const std::string gif = fixtures::gifPicture(3, 3, 0, 0, 0);
    const std::string png = fixtures::pngPicture(3, 3, 0, 0, 0);
    // The flag says whether the chosen decoder can read the bytes. GIF is tried before PNG
    // wherever the markers stand in the name, so PNG bytes in a.gif.png fail; PNG is tried before
    // JPEG, so they decode in a.jpeg.png. The marker need not end the name, as notes.png.txt
    // shows.
    const std::tuple<const char*, const std::string*, bool> cases[] = {
        {"a.png.gif", &gif, true},
        {"a.gif.png", &gif, true},
        {"a.gif.png", &png, false},
        {"a.jpeg.png", &png, true},
        {"notes.png.txt", &png, true},
    };
    for (const auto& [name, bytes, decodes] : cases) {
        SCOPED_TRACE(name);
        // One error sink serves all cases, so it is emptied for each; otherwise the message count
        // would include earlier cases.
        errors.clear();
        EXPECT_EQ(decode(*bytes, name, true).size(), decodes ? 1u : 0u);
        EXPECT_EQ(errors.messages().size(), decodes ? 0u : 1u);
    }
}

TEST(DeliverPicture, UndecodableDataIsReportedAndSkipped)
{
    fixtures::RecordingErrorSink errors;
    const std::string png = fixtures::pngPicture(4, 4, 1, 2, 3);
    // The data fails at different depths: no picture at all, a PNG cut in half, no bytes, and a
    // JPEG that ends after its first markers. All of them must give the same message, and the last
    // name must pass through it with its UTF-8 bytes intact.
    const std::tuple<const char*, std::string> cases[] = {
        {"notes.png.txt", "just some notes"},
        {"cut.png", png.substr(0, png.size() / 2)},
        {"empty.gif", ""},
        {"jpeg.jpg", std::string("\xff\xd8\xff\xda", 4)},
        {"caf\xc3\xa9.png", "not a picture"},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        errors.clear();
        // Starts at -1 so that the 0 checked below must come from deliverPicture: a picture that
        // cannot be read is skipped, and the run goes on.
        std::int32_t result = -1;
        EXPECT_TRUE(decode(bytes, name, true, &result).empty());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{
                      std::string("Could not recognize image format of file: ") + name + "\n"});
    }
}

TEST(DeliverPicture, RefusesHeadersThatDeclareTooManyPixels)
{
    fixtures::RecordingErrorSink errors;
    // The product decides, not either side: 10001 x 10000 is 100010000, just over the limit. 65535
    // x 65535 is 4294836225, more than a signed 32-bit integer holds, and the largest PNG case
    // exceeds a signed 64-bit one, so a product that wrapped could slip under the limit. The
    // fixtures hold headers only, so the refusal has to come before the pixels are decoded.
    const std::tuple<const char*, std::string, const char*> cases[] = {
        {"bomb.png", fixtures::pngHeaderOnly(10001, 10000), "10001 x 10000"},
        {"bomb.png", fixtures::pngHeaderOnly(0xFFFFFFFF, 0xFFFFFFFF), "4294967295 x 4294967295"},
        {"bomb.gif", fixtures::gifHeaderOnly(65535, 65535), "65535 x 65535"},
        {"bomb.jpg", fixtures::jpegHeaderOnly(60000, 2000), "60000 x 2000"},
        {"bomb.webp", fixtures::webpHeaderOnly(16384, 16384), "16384 x 16384"},
        {"bomb.WEBP", fixtures::webpHeaderOnly(10001, 10000), "10001 x 10000"},
    };
    for (const auto& [name, bytes, size] : cases) {
        SCOPED_TRACE(name);
        errors.clear();
        std::int32_t result = -1;
        EXPECT_TRUE(decode(bytes, name, false, &result).empty());
        EXPECT_EQ(result, 0);
        EXPECT_EQ(errors.messages(),
                  std::vector<std::string>{std::string("Skipped ") + name + ": its " + size +
                                           " pixels exceed the limit of 100000000 pixels\n"});
    }
}

TEST(DeliverPicture, ReturnsTheSinksAnswer)
{
    fixtures::RecordingErrorSink errors;
    std::int32_t result = 0;
    EXPECT_EQ(decode(fixtures::pngPicture(1, 1, 0, 0, 0), "a.png", true, &result, 7).size(), 1u);
    EXPECT_EQ(result, 7);
}

TEST(ArchiveEntries, OnlyNonEmptyPictureNamesQualify)
{
    // A marker anywhere in the name is enough, as in a.png.bak. A __MACOSX folder at any depth and
    // a file name starting with "._" rule an entry out, but "._" further inside a name does not,
    // nor does a folder called MACOSX. Size 0 rules out folders and empty files.
    const std::tuple<const char*, std::uint64_t, bool> cases[] = {
        {"a.gif", 1, true},
        {"a.png", 1, true},
        {"a.jpg", 1, true},
        {"a.jpeg", 1, true},
        {"a.png.bak", 1, true},
        {"a.webp", 1, true},
        {"img.PNG", 1, true},
        {"cover.JPG", 1, true},
        {"p.Jpeg", 1, true},
        {"p.WebP", 1, true},
        {"__MACOSX/p1.png", 1, false},
        {"book/__MACOSX/p1.png", 1, false},
        {"book/._p1.png", 1, false},
        {"._p1.png", 1, false},
        {"book/p._1.png", 1, true},
        {"MACOSX/p1.png", 1, true},
        {"pics/", 0, false},
        {"empty.png", 0, false},
        {"notes.txt", 9, false},
    };
    for (const auto& [name, size, qualifies] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(isPictureEntry(name, size), qualifies);
    }
}

TEST(ArchiveEntries, SortByUnsignedBytesWithPrefixesFirst)
{
    std::vector<ArchiveEntry> entries;
    for (const char* name :
         {"p2.jpg", "\xc3\xa9.png", "p10.jpg", "P3.jpg", "p1.jpg", "p1.jpg.png"}) {
        // The third value is the entry's position on arrival: the braces are evaluated before
        // push_back grows the vector, so the first entry gets 0.
        entries.push_back(ArchiveEntry{name, 0, entries.size()});
    }
    sortEntries(entries);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
    }
    // Bytes compare as unsigned: \xc3 is 195 and comes last, while as a signed char it would be
    // negative and come first. Capital P (0x50) precedes p (0x70), and p1.jpg precedes p10.jpg
    // because '.' (0x2E) is below '0' (0x30).
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "P3.jpg", "p1.jpg", "p1.jpg.png", "p10.jpg", "p2.jpg", "\xc3\xa9.png"}));
}

TEST(ArchiveEntries, NaturalOrderComparesDigitRunsAsNumbersAndIgnoresCase)
{
    const std::vector<std::string> sorted = {
        "ch1/p2.png",
        "ch1/p10.png",
        "ch2/p1.png",
        "ch10/p1.png",
        "cover.png",
        "p.png",
        "P1.png",
        "p01.png",
        "p1.png",
        "p1a.png",
        "p2.png",
        "p0010.png",
        "p10.png",
        "p11.png",
        "page.png",
        "x99999999999999999999.png",
        "x100000000000000000000.png",
    };
    // Checks each neighbouring pair in both directions. P1, p01 and p1 are equal as numbers
    // without case, so their bytes settle the order. The run of twenty nines is beyond 64 bits and
    // must still sort before the longer run, so digit runs cannot be compared through a 64-bit
    // integer.
    for (std::size_t i = 0; i + 1 < sorted.size(); ++i) {
        SCOPED_TRACE(sorted[i] + " < " + sorted[i + 1]);
        EXPECT_TRUE(naturalLess(sorted[i], sorted[i + 1]));
        EXPECT_FALSE(naturalLess(sorted[i + 1], sorted[i]));
    }
    // A name is not less than itself; std::sort and its kin require this of a comparison.
    EXPECT_FALSE(naturalLess("p1.png", "p1.png"));

    std::vector<ArchiveEntry> entries;
    // Entries go in backwards, so the sort has to reverse the whole list to pass.
    for (auto name = sorted.rbegin(); name != sorted.rend(); ++name) {
        entries.push_back(ArchiveEntry{*name, 0, entries.size()});
    }
    sortEntries(entries, PageOrder::natural);
    std::vector<std::string> names;
    for (const auto& entry : entries) {
        names.push_back(entry.name);
    }
    EXPECT_EQ(names, sorted);
}

TEST(ArchiveEntries, NamesStopAtZeroAndKeepTheirLength)
{
    // The explicit length of 10 keeps the zero and the .gif behind it in the view; without it the
    // literal would end at the zero and the test would show nothing.
    EXPECT_EQ(entryName(std::string_view("a.png\0.gif", 10)), "a.png");
    const std::string longName = std::string(300, 'x') + ".png";
    EXPECT_EQ(entryName(longName), longName);
    EXPECT_TRUE(isPictureEntry(entryName(longName), 1));
}

} // namespace
