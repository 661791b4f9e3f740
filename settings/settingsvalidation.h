#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/conversionsettings.h"

// The one set of rules for the values of a conversion: the command line, the dialog, a loaded
// settings file and the job runner all check by these, so that a value means the same wherever
// it is given and each rule has one wording.

// A whole-number setting's range, both ends included.
struct WholeRange
{
    std::int32_t low;
    std::int32_t high;
};
inline constexpr WholeRange pageSizeRange{1, 10000};
inline constexpr WholeRange paddingRange{0, 10000};
inline constexpr WholeRange workerRange{1, 256}; // 0 in the record: one worker per core
inline constexpr WholeRange levelRange{0, 255};
inline constexpr WholeRange screenDpiRange{1, 10000};
inline constexpr float gammaLowest = 0.3f;
inline constexpr float gammaHighest = 3.0f;

// The rules' texts, as the messages show them after the value.
std::string wholeNumberRule(WholeRange range); // "accepted: a whole number from 1 to 10000"
std::string choiceRule(std::span<const char16_t* const> choices); // "accepted: 1|2|3|4"
inline constexpr const char* overlapRule = "accepted: a fraction from 0 up to (not including) 1";
inline constexpr const char* trimRule =
    "accepted: each trim a percentage from 0 up to (not including) 100";
inline constexpr const char* trimWidthRule =
    "the left and right trims together must stay below 100";
inline constexpr const char* trimHeightRule =
    "the top and bottom trims together must stay below 100";
inline constexpr const char* gammaRule = "accepted: a number from 0.3 to 3";
inline constexpr const char* textSizeRule = "accepted: a number of points from 4 to 40";
inline constexpr const char* levelOrderRule = "BLACK must be below WHITE";
inline constexpr const char* ocrLanguageRule =
    "accepted: Tesseract's language codes (letters, digits, _ and -), joined by + (eng, deu+eng)";

bool inRange(std::int32_t value, WholeRange range);
bool overlapAccepted(float overlap);
bool gammaAccepted(float gamma);
bool textSizeAccepted(float points); // minTextSize to maxTextSize, both included
// Whether the OCR language is well formed; whether Tesseract has it installed is the engine's
// to say.
bool ocrLanguageAccepted(std::string_view language);
// The rule four trims (left, right, top, bottom) break, or empty when they are accepted.
std::string trimsProblem(const std::array<float, 4>& trims);

// The settings a rule covers, in the order the problems are listed.
enum class SettingField : std::int32_t
{
    pageWidth,
    pageHeight,
    joinPadding,
    overlap,
    trimEven,
    trimOdd,
    thicken,
    colorCount,
    rotation,
    scaleMode,
    filterIndex,
    spreads,
    columnMode,
    cutMode,
    levelsMode,
    levelBlack,
    levelWhite,
    gamma,
    textSize,
    ocrLanguage,
    screenDpi,
    workerCount,
};

// One value that breaks its rule: the setting's name as the dialog labels it ("Padding"), the
// value as the record holds it, and the rule.
struct SettingProblem
{
    SettingField field;
    std::string name;
    std::string value;
    std::string rule;
};

// Every value of the record that breaks its rule, in field order; empty when the job may run.
// The black and white levels are checked with manual levels only, the text size with reflow
// only and the OCR language with OCR only, where they are used.
// Paths, book texts and the page range are checked where the files are known.
std::vector<SettingProblem> settingProblems(const ConversionSettings& settings);
// "Padding 99999 is not possible; accepted: a whole number from 0 to 10000."
std::u16string problemMessage(const SettingProblem& problem);
// Replaces each value that breaks its rule by fallback's (a profile's, which keeps every rule)
// and returns what was replaced, the values as they were.
std::vector<SettingProblem> replaceBadSettings(ConversionSettings& settings,
                                               const ConversionSettings& fallback);
// Reports the first broken rule through reportError and returns 1; 0 when none is broken.
std::int32_t refuseBadSettings(const ConversionSettings& settings);

// Refuses, with one message through reportError and 1, an output that names no output file, no
// known format, the input itself, or a book that earlier (the outputs already taken in a batch)
// holds; 0 when the job may write it. Any thread.
std::int32_t refuseOutputPath(std::u16string_view input,
                              std::u16string_view output,
                              std::span<const std::u16string> earlier = {});
