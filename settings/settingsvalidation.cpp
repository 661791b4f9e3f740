/*
 * Checks the values of a conversion record and its output path before a job runs, and words the
 * message for what breaks a rule. Small predicates decide whether a value is accepted, and
 * settingProblems runs them over the record, pairing each refused value with the text of its rule.
 * refuseBadSettings and replaceBadSettings both start from that list: one reports its first entry,
 * the other copies the fallback's value over each listed field. refuseOutputPath works apart from
 * the record, on paths alone. No state is kept between calls.
 */
#include "settings/settingsvalidation.h"

#include <cmath>
#include <cstdio>

#include "output/docoutputter.h"
#include "platform/errorsink.h"
#include "platform/pendingfile.h"
#include "platform/text.h"

namespace {

// Uses %g so that the message shows what a user would type: 0.3f widened to double is about
// 0.300000012, yet six significant digits print it as "0.3". The longest results, such as
// "-1.17549e-38", fit well within the 32 characters, and not-a-number prints as text too.
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string trimText(const std::array<float, 4>& trims)
{
    return number(trims[0]) + "," + number(trims[1]) + "," + number(trims[2]) + "," +
           number(trims[3]);
}

// Compares the number each entry stands for, not its position in the list, so the record holds the
// chosen value itself. Settings kept by position go through the position check in settingProblems
// instead.
template <std::size_t n>
bool listed(std::int32_t value, const std::array<const char16_t*, n>& choices)
{
    for (const char16_t* entry : choices) {
        if (choiceValue(entry) == value) {
            return true;
        }
    }
    return false;
}

// The two overloads let namesRule take lists of narrow and of UTF-16 names alike; the pointer type
// of the entries picks the one that runs.
std::string nameText(const char* name)
{
    return name;
}

std::string nameText(const char16_t* name)
{
    return platform::toUtf8(platform::textView(name));
}

// The rule of a setting kept by its position in a list of names.
template <typename Names>
std::string namesRule(const Names& names)
{
    std::string rule = "accepted: ";
    bool first = true;
    for (const auto* name : names) {
        // The separator goes before each name but the first, so "fixed" and "auto" give "accepted:
        // fixed|auto" with no trailing bar.
        rule += (first ? "" : "|") + nameText(name);
        first = false;
    }
    return rule;
}

} // namespace

std::string wholeNumberRule(WholeRange range)
{
    return "accepted: a whole number from " + std::to_string(range.low) + " to " +
           std::to_string(range.high);
}

std::string choiceRule(std::span<const char16_t* const> choices)
{
    std::string rule = "accepted: ";
    for (std::size_t i = 0; i < choices.size(); ++i) {
        rule += (i == 0 ? "" : "|") + platform::toUtf8(platform::textView(choices[i]));
    }
    return rule;
}

bool inRange(std::int32_t value, WholeRange range)
{
    return value >= range.low && value <= range.high;
}

bool overlapAccepted(float overlap)
{
    return overlap >= 0.0f && overlap < 1.0f; // false for not-a-number too
}

// Both ends are accepted. The limits are floats, so a gamma of 0.3f compares equal to the lowest
// one and passes; not-a-number fails both comparisons.
bool gammaAccepted(float gamma)
{
    return gamma >= gammaLowest && gamma <= gammaHighest;
}

bool textSizeAccepted(float points)
{
    return points >= minTextSize && points <= maxTextSize; // false for not-a-number too
}

// Walks the text once, with codeStarts true while a code still needs its first character.
// "deu+eng" passes: the letters clear the flag, the + sets it again and "eng" clears it.
bool ocrLanguageAccepted(std::string_view language)
{
    // A code names a file in Tesseract's data folder: no separators, dots or spaces.
    bool codeStarts = true;
    for (const char c : language) {
        // A + counts as a separator only after a code. In "+eng" or "deu++eng" the misplaced +
        // fails this test, matches no accepted character below and is refused.
        if (c == '+' && !codeStarts) {
            codeStarts = true;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '_' || c == '-') {
            codeStarts = false;
        } else {
            return false;
        }
    }
    // Still waiting for a code here means that the text was empty or ended in +, as in "eng+".
    return !codeStarts;
}

// Returns one rule at most, so a set of trims gives a single problem however many of its values
// are bad. The sums are looked at only once each value is known to be in range.
std::string trimsProblem(const std::array<float, 4>& trims)
{
    for (const float value : trims) {
        // Written as a negated acceptance so that not-a-number is refused: it fails both
        // comparisons, while a test for value < 0 or value >= 100 would let it through.
        if (!(value >= 0.0f && value < 100.0f)) {
            return trimRule;
        }
    }
    // Opposite margins together must leave something of the page.
    if (trims[0] + trims[1] >= 100.0f) {
        return trimWidthRule;
    }
    if (trims[2] + trims[3] >= 100.0f) {
        return trimHeightRule;
    }
    return {};
}

// Goes through the whole record without stopping at the first problem. The checks stand in the
// order of SettingField, which decides the problem that refuseBadSettings reports, so a new check
// belongs at its field's place.
std::vector<SettingProblem> settingProblems(const ConversionSettings& s)
{
    std::vector<SettingProblem> problems;
    const auto add =
        [&](SettingField field, const char* name, std::string value, std::string rule) {
            problems.push_back({field, name, std::move(value), std::move(rule)});
        };
    const auto whole = [&](SettingField field, const char* name, std::int32_t value, WholeRange r) {
        if (!inRange(value, r)) {
            add(field, name, std::to_string(value), wholeNumberRule(r));
        }
    };
    whole(SettingField::pageWidth, "Width", s.pageWidth, pageSizeRange);
    whole(SettingField::pageHeight, "Height", s.pageHeight, pageSizeRange);
    whole(SettingField::joinPadding, "Padding", s.joinPadding, paddingRange);
    if (!overlapAccepted(s.overlap)) {
        add(SettingField::overlap, "Overlap", number(s.overlap), overlapRule);
    }
    if (std::string rule = trimsProblem(s.trimEven); !rule.empty()) {
        add(SettingField::trimEven, "Trim", trimText(s.trimEven), std::move(rule));
    }
    if (std::string rule = trimsProblem(s.trimOdd); !rule.empty()) {
        add(SettingField::trimOdd, "Trim (odd pages)", trimText(s.trimOdd), std::move(rule));
    }
    // Taking the list by reference to its own type keeps the array's length, which listed needs to
    // deduce n.
    const auto choice = [&](SettingField field, const char* name, std::int32_t value, auto& list) {
        if (!listed(value, list)) {
            add(field, name, std::to_string(value), choiceRule(list));
        }
    };
    choice(SettingField::thicken, "Thicken", s.thicken, thickenChoices);
    choice(SettingField::colorCount, "Colors", s.colorCount, colorChoices);
    choice(SettingField::rotation, "Rotation", s.rotation, rotationChoices);
    // For settings stored as an index: 0 up to the number of names minus one is accepted. With the
    // two column names, 2 is refused and the message shows the number, as no name belongs to it.
    const auto position =
        [&](SettingField field, const char* name, std::int32_t value, auto& names) {
            if (value < 0 || value >= static_cast<std::int32_t>(std::size(names))) {
                add(field, name, std::to_string(value), namesRule(names));
            }
        };
    position(SettingField::scaleMode, "Scale", s.scaleMode, scaleChoices);
    position(SettingField::filterIndex, "Filter", s.filterIndex, filterChoices);
    // The lengths of these lists set the accepted range, and their order has to follow the numeric
    // values of the settings. A mode added without a name here would be refused.
    static constexpr const char* spreadNames[] = {"keep", "split", "rotate"};
    static constexpr const char* columnNames[] = {"fixed", "auto"};
    static constexpr const char* cutNames[] = {"height", "least-ink"};
    static constexpr const char* levelNames[] = {"off", "auto", "manual"};
    position(SettingField::spreads, "Spreads", static_cast<std::int32_t>(s.spreads), spreadNames);
    position(
        SettingField::columnMode, "Columns", static_cast<std::int32_t>(s.columnMode), columnNames);
    position(SettingField::cutMode, "Cut", static_cast<std::int32_t>(s.cutMode), cutNames);
    position(
        SettingField::levelsMode, "Levels", static_cast<std::int32_t>(s.levelsMode), levelNames);
    // The two levels count only where they are used: elsewhere the dialog does not even let
    // them be edited.
    if (s.levelsMode == levelsFixed) {
        whole(SettingField::levelBlack, "Black", s.levelBlack, levelRange);
        whole(SettingField::levelWhite, "White", s.levelWhite, levelRange);
    }
    // The order is compared only when both levels are in range, so 300 and 200 give the range
    // problem alone. Equal levels, such as 128 and 128, are refused as well, and the problem is
    // listed under black only.
    if (s.levelsMode == levelsFixed && inRange(s.levelBlack, levelRange) &&
        inRange(s.levelWhite, levelRange) && s.levelBlack >= s.levelWhite) {
        add(SettingField::levelBlack, "Black", std::to_string(s.levelBlack), levelOrderRule);
    }
    if (!gammaAccepted(s.gamma)) {
        add(SettingField::gamma, "Gamma", number(s.gamma), gammaRule);
    }
    // Like the levels: without reflow the dialog does not let the size be edited.
    if (s.reflow && !textSizeAccepted(s.textSize)) {
        add(SettingField::textSize, "Text size", number(s.textSize), textSizeRule);
    }
    if (s.ocr && !ocrLanguageAccepted(s.ocrLanguage)) {
        // Quoted when empty, where the message would show nothing.
        add(SettingField::ocrLanguage,
            "OCR language",
            s.ocrLanguage.empty() ? "''" : s.ocrLanguage,
            ocrLanguageRule);
    }
    whole(SettingField::screenDpi, "Screen resolution", s.screenDpi, screenDpiRange);
    // 0 is a valid record value outside workerRange, so it skips the check; a negative count does
    // not and is refused.
    if (s.workerCount != 0) {
        whole(SettingField::workerCount, "Jobs", s.workerCount, workerRange);
    }
    return problems;
}

// The parts are joined as UTF-8 and converted once. The full stop is added here, so the rule texts
// must not end in one.
std::u16string problemMessage(const SettingProblem& problem)
{
    return platform::fromUtf8(problem.name + " " + problem.value + " is not possible; " +
                              problem.rule + ".");
}

// The problems are collected before anything changes, so the returned values are the refused ones.
// The fallback's values are copied without being checked, which is why it has to keep the rules
// itself.
std::vector<SettingProblem> replaceBadSettings(ConversionSettings& settings,
                                               const ConversionSettings& fallback)
{
    std::vector<SettingProblem> problems = settingProblems(settings);
    for (const SettingProblem& problem : problems) {
        // There is no default case: a field added to SettingField needs its own case, or its
        // problem would be returned as replaced while the bad value stayed.
        switch (problem.field) {
        case SettingField::pageWidth:
            settings.pageWidth = fallback.pageWidth;
            break;
        case SettingField::pageHeight:
            settings.pageHeight = fallback.pageHeight;
            break;
        case SettingField::joinPadding:
            settings.joinPadding = fallback.joinPadding;
            break;
        case SettingField::overlap:
            settings.overlap = fallback.overlap;
            break;
        case SettingField::trimEven:
            settings.trimEven = fallback.trimEven;
            break;
        case SettingField::trimOdd:
            settings.trimOdd = fallback.trimOdd;
            break;
        case SettingField::thicken:
            settings.thicken = fallback.thicken;
            break;
        case SettingField::colorCount:
            settings.colorCount = fallback.colorCount;
            break;
        case SettingField::rotation:
            settings.rotation = fallback.rotation;
            break;
        case SettingField::scaleMode:
            settings.scaleMode = fallback.scaleMode;
            break;
        case SettingField::filterIndex:
            settings.filterIndex = fallback.filterIndex;
            break;
        case SettingField::spreads:
            settings.spreads = fallback.spreads;
            break;
        case SettingField::columnMode:
            settings.columnMode = fallback.columnMode;
            break;
        case SettingField::cutMode:
            settings.cutMode = fallback.cutMode;
            break;
        case SettingField::levelsMode:
            settings.levelsMode = fallback.levelsMode;
            break;
        // When both levels are out of range this case runs twice, with the same result.
        case SettingField::levelBlack:
        case SettingField::levelWhite:
            // Both, so that the pair keeps its order.
            settings.levelBlack = fallback.levelBlack;
            settings.levelWhite = fallback.levelWhite;
            break;
        case SettingField::gamma:
            settings.gamma = fallback.gamma;
            break;
        case SettingField::textSize:
            settings.textSize = fallback.textSize;
            break;
        case SettingField::ocrLanguage:
            settings.ocrLanguage = fallback.ocrLanguage;
            break;
        case SettingField::screenDpi:
            settings.screenDpi = fallback.screenDpi;
            break;
        case SettingField::workerCount:
            settings.workerCount = fallback.workerCount;
            break;
        }
    }
    return problems;
}

std::int32_t refuseBadSettings(const ConversionSettings& settings)
{
    const std::vector<SettingProblem> problems = settingProblems(settings);
    if (problems.empty()) {
        return 0;
    }
    // The message is passed as an argument and not as the format, so a percent sign in a value,
    // such as the OCR language, is printed as it is.
    return reportError(u"%s\n", problemMessage(problems.front()).c_str());
}

// The checks run from the output alone to its relation with other files, and the first that fails
// ends the call, so a single reason is given. Without earlier outputs the last check has nothing
// to compare.
std::int32_t refuseOutputPath(std::u16string_view input,
                              std::u16string_view output,
                              std::span<const std::u16string> earlier)
{
    if (output.empty()) {
        return reportError(u"No output file is chosen.");
    }
    if (refuseUnknownOutputFormat(output) != 0) {
        return 1;
    }
    // A view need not end in a null character, which %s relies on; these copies provide one for
    // the messages.
    const std::u16string in(input);
    const std::u16string out(output);
    // Writing a conversion over its own document would destroy the document.
    const std::string outUtf8 = platform::toUtf8(out);
    if (platform::samePlace(outUtf8, platform::toUtf8(in))) {
        return reportError(
            u"Not converting %s: its output %s is the input itself.", in.c_str(), out.c_str());
    }
    // The user meant to keep every book of a batch.
    for (const std::u16string& taken : earlier) {
        if (platform::samePlace(outUtf8, platform::toUtf8(taken))) {
            return reportError(
                u"Not converting %s: it would overwrite %s, written earlier in this batch.",
                in.c_str(),
                out.c_str());
        }
    }
    return 0;
}
