/*
 * Pins down which conversion settings and output paths are refused, and the exact text given for
 * each refusal. The first test runs changed defaults through settingProblems, in pairs of one set
 * that must pass and one that must fail. The second repairs a damaged set with replaceBadSettings
 * and hands the result on to refuseBadSettings, so its later checks depend on the repair. The
 * third tries refuseOutputPath on paths in a temporary directory. The first two functions return
 * problems as data, while the refuse functions report through an error sink that the tests record.
 */
#include "settings/settingsvalidation.h"

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Keeps the order settingProblems gives, so comparing the whole vector also catches an extra
// message from a rule the case did not aim at.
std::vector<std::string> messagesOf(const ConversionSettings& settings)
{
    std::vector<std::string> messages;
    for (const SettingProblem& problem : settingProblems(settings)) {
        messages.push_back(platform::toUtf8(problemMessage(problem)));
    }
    return messages;
}

TEST(SettingProblems, EachRuleRefusesJustBeyondItsEdgeAndKeepsTheEdge)
{
    using Change = std::function<void(ConversionSettings&)>;
    // NaN needs cases of its own because every ordered comparison with it is false: a check for
    // "below the minimum or above the maximum" would let it through. The colour count is checked
    // against a set, so 5 fails although it lies between 2 and 65536. Seven filter names make 6
    // the last valid index.
    const struct
    {
        const char* what;
        // Must leave no problem: often the last accepted value, sometimes a bad value in a setting
        // that is switched off and so must be ignored.
        Change atEdge;
        Change beyond;
        // The full text, value included: 1.0f appears as 1, a NaN as nan and an empty language as
        // ''.
        const char* message;
    } cases[] = {
        {"width",
         [](ConversionSettings& s) { s.pageWidth = 10000; },
         [](ConversionSettings& s) { s.pageWidth = 10001; },
         "Width 10001 is not possible; accepted: a whole number from 1 to 10000."},
        {"height",
         [](ConversionSettings& s) { s.pageHeight = 1; },
         [](ConversionSettings& s) { s.pageHeight = -20; },
         "Height -20 is not possible; accepted: a whole number from 1 to 10000."},
        {"padding",
         [](ConversionSettings& s) { s.joinPadding = 10000; },
         [](ConversionSettings& s) { s.joinPadding = INT32_MAX; },
         "Padding 2147483647 is not possible; accepted: a whole number from 0 to 10000."},
        {"overlap",
         [](ConversionSettings& s) { s.overlap = 0.99f; },
         [](ConversionSettings& s) { s.overlap = 1.0f; },
         "Overlap 1 is not possible; accepted: a fraction from 0 up to (not including) 1."},
        {"overlap not a number",
         [](ConversionSettings& s) { s.overlap = 0.0f; },
         [](ConversionSettings& s) { s.overlap = std::nanf(""); },
         "Overlap nan is not possible; accepted: a fraction from 0 up to (not including) 1."},
        {"gamma",
         [](ConversionSettings& s) { s.gamma = 3.0f; },
         [](ConversionSettings& s) { s.gamma = 10.0f; },
         "Gamma 10 is not possible; accepted: a number from 0.3 to 3."},
        {"text size",
         [](ConversionSettings& s) { s.reflow = true, s.textSize = 40.0f; },
         [](ConversionSettings& s) { s.reflow = true, s.textSize = 40.5f; },
         "Text size 40.5 is not possible; accepted: a number of points from 4 to 40."},
        {"text size, reflow only",
         [](ConversionSettings& s) { s.textSize = 0.0f; }, // unused without reflow
         [](ConversionSettings& s) { s.reflow = true, s.textSize = 3.9f; },
         "Text size 3.9 is not possible; accepted: a number of points from 4 to 40."},
        {"text size not a number",
         [](ConversionSettings& s) { s.reflow = true, s.textSize = 4.0f; },
         [](ConversionSettings& s) { s.reflow = true, s.textSize = std::nanf(""); },
         "Text size nan is not possible; accepted: a number of points from 4 to 40."},
        {"OCR language, OCR only",
         [](ConversionSettings& s) { s.ocrLanguage = "../x"; }, // unused without OCR
         [](ConversionSettings& s) { s.ocr = true, s.ocrLanguage = "../x"; },
         "OCR language ../x is not possible; accepted: Tesseract's language codes (letters, "
         "digits, _ and -), joined by + (eng, deu+eng)."},
        {"OCR languages joined",
         [](ConversionSettings& s) { s.ocr = true, s.ocrLanguage = "chi_sim+deu-1"; },
         [](ConversionSettings& s) { s.ocr = true, s.ocrLanguage = "deu+"; },
         "OCR language deu+ is not possible; accepted: Tesseract's language codes (letters, "
         "digits, _ and -), joined by + (eng, deu+eng)."},
        {"OCR language empty",
         [](ConversionSettings& s) { s.ocr = true, s.ocrLanguage = "eng"; },
         [](ConversionSettings& s) { s.ocr = true, s.ocrLanguage = ""; },
         "OCR language '' is not possible; accepted: Tesseract's language codes (letters, "
         "digits, _ and -), joined by + (eng, deu+eng)."},
        {"black",
         [](ConversionSettings& s) { s.levelBlack = 999; }, // unused without manual levels
         [](ConversionSettings& s) { s.levelsMode = levelsFixed, s.levelBlack = 999; },
         "Black 999 is not possible; accepted: a whole number from 0 to 255."},
        {"white",
         [](ConversionSettings& s) { s.levelsMode = levelsFixed, s.levelWhite = 255; },
         [](ConversionSettings& s) { s.levelsMode = levelsFixed, s.levelWhite = -3; },
         "White -3 is not possible; accepted: a whole number from 0 to 255."},
        {"level order, manual levels only",
         [](ConversionSettings& s) { s.levelBlack = 200, s.levelWhite = 100; },
         [](ConversionSettings& s) {
             // Equal levels fail too, as black must be strictly below white. The one problem is
             // reported under Black.
             s.levelsMode = levelsFixed, s.levelBlack = 200, s.levelWhite = 200;
         },
         "Black 200 is not possible; BLACK must be below WHITE."},
        {"trims",
         [](ConversionSettings& s) {
             // Left and right trims share one width, so their sum counts: 49.5 + 50 = 99.5 still
             // passes.
             s.trimEven = {49.5f, 50.0f, 0, 0};
         },
         [](ConversionSettings& s) {
             // Each value is fine alone; the sum of exactly 100 is what fails, as nothing of the
             // width would remain.
             s.trimEven = {50.0f, 50.0f, 0, 0};
         },
         "Trim 50,50,0,0 is not possible; the left and right trims together must stay below 100."},
        {"negative trim",
         [](ConversionSettings& s) {
             s.trimOdd = {0, 0, 0, 99.0f};
         },
         [](ConversionSettings& s) {
             // One bad trim of the four is enough, and the message still prints the whole set.
             s.trimOdd = {0, 0, -1.0f, 0};
         },
         "Trim (odd pages) 0,0,-1,0 is not possible; accepted: each trim a percentage from 0 up "
         "to (not including) 100."},
        {"colours",
         [](ConversionSettings& s) { s.colorCount = 65536; },
         [](ConversionSettings& s) { s.colorCount = 5; },
         "Colors 5 is not possible; accepted: 2|4|8|16|32|64|256|65536."},
        {"filter",
         [](ConversionSettings& s) { s.filterIndex = 6; },
         [](ConversionSettings& s) { s.filterIndex = 7; },
         "Filter 7 is not possible; accepted: "
         "lanczos|quadratic|cubic|catrom|mitchell|sinc|bessel."},
        {"jobs, 0 for every core",
         [](ConversionSettings& s) { s.workerCount = 0; },
         [](ConversionSettings& s) { s.workerCount = 257; },
         "Jobs 257 is not possible; accepted: a whole number from 1 to 256."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each half gets fresh defaults, so nothing from the accepted change can hide or cause a
        // problem in the refused one.
        ConversionSettings edge = defaultSettings();
        c.atEdge(edge);
        EXPECT_EQ(messagesOf(edge), std::vector<std::string>{});
        ConversionSettings beyond = defaultSettings();
        c.beyond(beyond);
        // For Black 999 this also shows that the order rule stays silent while a level is out of
        // range: 999 is not below the default white of 255, yet only one message is expected.
        EXPECT_EQ(messagesOf(beyond), std::vector<std::string>{c.message});
    }
}

TEST(ReplaceBadSettings, TakesTheFallbacksValuesAndNamesWhatItReplaced)
{
    // The fallback is the defaults, so the literals checked below, such as 255 and "eng", pin
    // those defaults as well.
    ConversionSettings fallback = defaultSettings();
    ConversionSettings damaged = fallback;
    damaged.pageWidth = 100000000;
    // Manual levels, reflow and OCR are switched on in this test because levels, text size and
    // language are checked only while in use; otherwise their bad values would go unreported.
    damaged.levelsMode = levelsFixed;
    damaged.levelBlack = 999;
    damaged.levelWhite = -3;
    damaged.gamma = 10.0f;
    damaged.reflow = true;
    damaged.textSize = 0.0f;
    damaged.ocr = true;
    damaged.ocrLanguage = "eng/../x";
    // Changes damaged in place. The returned entries hold the rejected values, not the new ones.
    const std::vector<SettingProblem> replaced = replaceBadSettings(damaged, fallback);
    std::vector<std::string> names;
    for (const SettingProblem& problem : replaced) {
        names.push_back(problem.name + " " + problem.value);
    }
    // Order counts in this comparison. Black 999 and White -3 are also in the wrong order, but
    // only their range problems are listed.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Width 100000000",
                                        "Black 999",
                                        "White -3",
                                        "Gamma 10",
                                        "Text size 0",
                                        "OCR language eng/../x"}));
    EXPECT_EQ(damaged.pageWidth, fallback.pageWidth);
    EXPECT_EQ(damaged.levelBlack, 0);
    EXPECT_EQ(damaged.levelWhite, 255);
    EXPECT_EQ(damaged.gamma, 1.0f);
    EXPECT_EQ(damaged.textSize, 10.0f);
    EXPECT_EQ(damaged.ocrLanguage, "eng");
    EXPECT_EQ(damaged.levelsMode, levelsFixed); // a good value stays
    // Checking again shows that the replacements fit together: black 0 lies below white 255.
    EXPECT_TRUE(settingProblems(damaged).empty());
    fixtures::RecordingErrorSink errors;
    EXPECT_EQ(refuseBadSettings(damaged), 0);
    damaged.joinPadding = -1;
    EXPECT_EQ(refuseBadSettings(damaged), 1);
    // A single entry proves that the first call, which returned 0, reported nothing. The reported
    // text ends in a newline that problemMessage does not add.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{
                  "Padding -1 is not possible; accepted: a whole number from 0 to 10000.\n"});
}

// Only the output path varies between the cases. The expected texts quote paths as they were
// given, not in resolved form.
TEST(RefuseOutputPath, RefusesNoFormatTheInputAndAnEarlierBookOfTheBatch)
{
    fixtures::TempDir dir;
    fixtures::RecordingErrorSink errors;
    const std::string input = dir.file("doc.pdf").string();
    fixtures::writeFile(input, "synthetic");
    std::filesystem::create_symlink(input, dir.file("link.pdf"));
    // This test never creates a.cbz, so the clash has to be found from the path alone, even with
    // an extra "." in it.
    const std::u16string taken = platform::fromUtf8(dir.file("a.cbz").string());
    const struct
    {
        const char* what;
        std::string output;
        std::string message; // empty: accepted
    } cases[] = {
        {"none chosen", "", "No output file is chosen."},
        {"no format",
         dir.file("doc.txt").string(),
         "Cannot recognize file extension for writing " + dir.file("doc.txt").string() +
             "! Known extensions: .lrf, .cbz, .zip, .epub or .pdf."},
        {"the input, through a link",
         dir.file("link.pdf").string(),
         "Not converting " + input + ": its output " + dir.file("link.pdf").string() +
             " is the input itself."},
        {"an earlier book, spelled another way",
         (dir.path() / "." / "a.cbz").string(),
         "Not converting " + input + ": it would overwrite " +
             (dir.path() / "." / "a.cbz").string() + ", written earlier in this batch."},
        {"a new book", dir.file("b.CBZ").string(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One sink serves all cases; without this, a message from the case before would be counted
        // again.
        errors.clear();
        // The span views taken itself as a list of one earlier output. The b.CBZ case shows that
        // the extension is accepted in capitals too.
        const std::int32_t status = refuseOutputPath(
            platform::fromUtf8(input), platform::fromUtf8(c.output), std::span(&taken, 1));
        EXPECT_EQ(status, c.message.empty() ? 0 : 1);
        EXPECT_EQ(errors.messages(),
                  c.message.empty() ? std::vector<std::string>{}
                                    : std::vector<std::string>{c.message});
    }
}

} // namespace
