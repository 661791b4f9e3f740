/*
 * Turns the command line into a CommandLine and prints the help text and manual page, all driven
 * by one table of options. Each table entry carries a function that checks its value and stores
 * it, answering with an empty string or the rule that was broken. Parsing first collects the
 * options and inputs without applying anything, then sorts the options by rank and applies them,
 * since a later one overwrites what an earlier one set. The first problem ends the parse with a
 * message on standard error and an empty result. The help text and manual page walk the same table
 * in its own order, so a new entry shows up in both.
 */
#include "cli/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "output/booktext.h"
#include "platform/version.h"
#include "settings/devices.h"
#include "settings/optiontexts.h"
#include "settings/settingsvalidation.h"

namespace {

// Takes an option's value into the command line: empty when accepted, else the rule the value
// broke, for the message ("accepted: a whole number from 1 to 10000").
using Apply = std::function<std::string(CommandLine&, const std::string& value)>;

// One command-line option: its spellings, its value's name (empty: a flag), the help text (from
// settings/optiontexts, which the dialog's tooltips share) and what it does.
struct Option
{
    // Without the leading dashes, which findOption and spelling add. It is also what the ranking
    // in parseCommandLine compares, so renaming "profile" or "device" there alone would lose their
    // early place.
    const char* name;
    // One letter without its dash, or "" for none. It must not be null: findOption and spelling
    // read its first character.
    const char* shortName;
    // More than help text: whether this is empty decides if the parser takes a value for the
    // option or refuses one. It must not be null either.
    const char* value;
    // Plain text. helpText wraps it at spaces and manPage escapes it, so it needs no markup or
    // line breaks of its own.
    const char* help;
    // Gets an empty string as the value of a flag. It runs after every argument has been read, in
    // ranked order, and may rely on options of a lower rank having been applied.
    Apply apply;
};

// Accepts the text only when the whole of it is one number within low and high, both included. On
// failure out keeps its old value, which lets callers pass a settings field directly. The bounds
// must fit in 32 bits, as the result is narrowed after the range test.
bool parseInt(const std::string& text, long long low, long long high, std::int32_t& out)
{
    if (text.empty()) {
        return false;
    }
    std::size_t used = 0;
    try {
        const long long v = std::stoll(text, &used, 10);
        // stoll stops at the first character that is no digit: "12ab" yields 12 with used at 2,
        // and only the comparison with the length of 4 turns it down.
        if (used != text.size() || v < low || v > high) {
            return false;
        }
        out = static_cast<std::int32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The decimal counterpart of parseInt, with the same promise to leave out alone on failure. low is
// always allowed; highIncluded says whether high itself is, so an overlap of 1 is refused while
// the highest gamma is accepted.
bool parseFloat(const std::string& text, float low, float high, bool highIncluded, float& out)
{
    if (text.empty()) {
        return false;
    }
    std::size_t used = 0;
    try {
        const float v = std::stof(text, &used);
        // stof reads "nan" and "inf" as numbers, and every comparison with NaN is false, so
        // without isfinite a NaN would slip through both range tests.
        if (used != text.size() || !std::isfinite(v) || v < low || v > high ||
            (!highIncluded && v == high)) {
            return false;
        }
        out = v;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Reads the four percentages into a local array and copies it to out at the end, so a bad third
// number cannot leave a settings field half changed. Each one runs from 0 up to but not including
// 100.
std::string parseTrim(const std::string& text, std::array<float, 4>& out)
{
    std::array<float, 4> values{};
    std::stringstream stream(text);
    std::string part;
    std::size_t n = 0;
    while (std::getline(stream, part, ',')) {
        if (n == 4) {
            break;
        }
        if (!parseFloat(part, 0.0f, 100.0f, false, values[n])) {
            return trimRule;
        }
        ++n;
    }
    // The count is tested first for a reason: an empty text leaves n at 0 and so never reaches
    // text.back(), which needs at least one character.
    if (n != 4 || !stream.eof() || text.back() == ',') {
        return "accepted: four percentages L,R,T,B separated by commas";
    }
    // Each value was checked alone above; this looks at the four together.
    if (std::string problem = trimsProblem(values); !problem.empty()) {
        return problem;
    }
    out = values;
    return {};
}

// Ties parseInt to a shared WholeRange, so that the limits tested and the limits named in the
// message come from the same place.
std::string wholeNumber(const std::string& text, WholeRange range, std::int32_t& out)
{
    if (parseInt(text, range.low, range.high, out)) {
        return {};
    }
    return wholeNumberRule(range);
}

// "FIRST" or "FIRST-LAST" in plain digits, 1 <= FIRST <= LAST: anything else is a typo that the
// dialog's lenient scan would read as some other range.
std::string parsePages(const std::string& text, PageChoice& out)
{
    // Splits at the first dash. "5-" leaves an empty last part and "-5" an empty first part, and
    // the digit test refuses both; "1-2-3" fails because "2-3" is not all digits.
    const std::size_t dash = text.find('-');
    const std::string firstText = text.substr(0, dash);
    const std::string lastText = dash == std::string::npos ? std::string() : text.substr(dash + 1);
    // Needed besides parseInt, because stoll also takes leading spaces and a sign: "+5" would
    // otherwise pass.
    const auto digits = [](const std::string& t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    PageChoice choice;
    // The text as typed is kept for the messages of choosePages, which compares the range with the
    // document's length once that is known.
    choice.text = text;
    std::int32_t last = 0;
    if (!digits(firstText) || (dash != std::string::npos && !digits(lastText)) ||
        !parseInt(firstText, 1, INT32_MAX, choice.first) ||
        (dash != std::string::npos && !parseInt(lastText, 1, INT32_MAX, last))) {
        return "accepted: FIRST-LAST or FIRST, whole numbers from 1 with FIRST no greater than "
               "LAST";
    }
    // For a lone "7" last stays empty, and choosePages then leaves the document's own last page in
    // place: the range runs from page 7 to the end, not over page 7 alone.
    if (dash != std::string::npos) {
        if (last < choice.first) {
            return "the first page must not come after the last";
        }
        choice.last = last;
    }
    out = choice;
    return {};
}

// For choices whose list entries themselves spell the value: what is stored is choiceValue of the
// matching entry, not its position as in pickName. On failure out is untouched and the message
// lists every entry, joined by "|".
template <std::size_t N>
std::string
pickChoice(const std::string& text, const std::array<const char16_t*, N>& list, std::int32_t& out)
{
    const auto found = findChoice(platform::fromUtf8(text), list);
    if (!found) {
        std::string accepted = "accepted: ";
        for (std::size_t i = 0; i < N; ++i) {
            accepted += (i == 0 ? "" : "|") + platform::toUtf8(platform::textView(list[i]));
        }
        return accepted;
    }
    out = choiceValue(list[*found]);
    return {};
}

// One of names, by its position.
template <typename Names>
std::string pickName(const std::string& text, const Names& names, std::int32_t& out)
{
    // Compares contents, exactly and with case. The position found is what gets stored, so the
    // order of names is part of each caller's meaning and must follow the values the setting uses,
    // not the order that reads best in the help.
    const auto found =
        std::find_if(std::begin(names), std::end(names), [&](const char* n) { return text == n; });
    if (found == std::end(names)) {
        std::string accepted = "accepted: ";
        for (auto n = std::begin(names); n != std::end(names); ++n) {
            accepted += (n == std::begin(names) ? "" : "|") + std::string(*n);
        }
        return accepted;
    }
    out = static_cast<std::int32_t>(found - std::begin(names));
    return {};
}

// Makes the function for a flag that sets one boolean setting. Pairs such as --join and --no-join
// share a field with opposite values, so whichever is applied last wins.
Apply boolFlag(bool ConversionSettings::*field, bool value)
{
    return [field, value](CommandLine& c, const std::string&) {
        c.settings.*field = value;
        return std::string();
    };
}

// The column options: the fixed halves twoColumn asks for, or the columns each page shows.
Apply columns(bool twoColumn, ColumnMode mode)
{
    // Both fields are set every time, so that a later column option fully replaces an earlier one:
    // --two-column followed by --one-column leaves no trace of the first.
    return [twoColumn, mode](CommandLine& c, const std::string&) {
        c.settings.twoColumn = twoColumn;
        c.settings.columnMode = mode;
        return std::string();
    };
}

// "auto", "off", or "BLACK,WHITE": two whole numbers 0 .. 255, BLACK below WHITE.
std::string parseLevels(const std::string& text, ConversionSettings& settings)
{
    // The two words change the mode only; levelBlack and levelWhite keep what they held.
    if (text == "auto" || text == "off") {
        settings.levelsMode = text == "auto" ? levelsAuto : levelsOff;
        return {};
    }
    const std::size_t comma = text.find(',');
    std::int32_t black = 0;
    std::int32_t white = 0;
    // The missing comma is tested first, since comma + 1 would wrap to 0 otherwise. A third number
    // is caught by parseInt: for "1,2,3" the second part is "2,3", which is not wholly a number.
    if (comma == std::string::npos ||
        !parseInt(text.substr(0, comma), levelRange.low, levelRange.high, black) ||
        !parseInt(text.substr(comma + 1), levelRange.low, levelRange.high, white)) {
        return "accepted: auto, off, or BLACK,WHITE as two whole numbers from 0 to 255";
    }
    // Equal values are refused too: "10,10" leaves no span between black and white. Nothing has
    // been stored yet at this point.
    if (black >= white) {
        return levelOrderRule;
    }
    settings.levelsMode = levelsFixed;
    settings.levelBlack = black;
    settings.levelWhite = white;
    return {};
}

// For the texts that replace the document's own. They wait in the command line instead of the
// settings because convert applies them only after the document has been opened. An empty value
// still fills the optional, so --title "" replaces the title with nothing, while leaving the
// option out keeps it.
Apply text(std::optional<std::u16string> CommandLine::*field)
{
    return [field](CommandLine& c, const std::string& v) {
        c.*field = platform::fromUtf8(v);
        return std::string();
    };
}

// Built on the first call and never changed afterwards. That matters because findOption hands out
// pointers into it, which parseCommandLine keeps while it collects and sorts.
const std::vector<Option>& options()
{
    static const std::vector<Option> table = {
        {"output",
         "o",
         "FILE",
         commandLineText(OptionTopic::output),
         [](CommandLine& c, const std::string& v) {
             // Only an empty name is refused here; whether the ending fits a format is decided by
             // refuseOutputPath, before convert opens the document.
             c.output = v;
             return v.empty()
                        ? std::string(
                              "accepted: a file name ending in .lrf, .cbz, .zip, .epub or .pdf")
                        : std::string();
         }},
        {"profile",
         "",
         "NAME",
         commandLineText(OptionTopic::profile),
         [](CommandLine& c, const std::string& v) {
             // An unknown name is answered with all known ones, each in quotes.
             const Profile* p = findProfile(platform::fromUtf8(v));
             if (p == nullptr) {
                 std::string accepted = "accepted:";
                 for (const Profile& known : profiles) {
                     accepted += " \"" + platform::toUtf8(known.name) + "\"";
                 }
                 return accepted;
             }
             applyProfile(c.settings, *p);
             // Remembered for --device, whose applyDevice call takes the profile as well.
             c.profile = p;
             return std::string();
         }},
        {"pages",
         "",
         "FIRST-LAST",
         commandLineText(OptionTopic::pages),
         [](CommandLine& c, const std::string& v) {
             // Checked now so that a typo stops the run before any input is touched.
             PageChoice pages;
             std::string problem = parsePages(v, pages);
             if (problem.empty()) {
                 c.pages = pages;
             }
             return problem;
         }},
        {"trim",
         "",
         "L,R,T,B",
         commandLineText(OptionTopic::trim),
         [](CommandLine& c, const std::string& v) {
             std::array<float, 4> t{};
             std::string problem = parseTrim(v, t);
             if (problem.empty()) {
                 // Sets both sides, so the order on the command line counts: --trim followed by
                 // --trim-odd changes the odd pages alone, while --trim after it overwrites them
                 // again.
                 c.settings.trimEven = t;
                 c.settings.trimOdd = t;
             }
             return problem;
         }},
        {"trim-even",
         "",
         "L,R,T,B",
         commandLineText(OptionTopic::trimEven),
         [](CommandLine& c, const std::string& v) { return parseTrim(v, c.settings.trimEven); }},
        {"trim-odd",
         "",
         "L,R,T,B",
         commandLineText(OptionTopic::trimOdd),
         [](CommandLine& c, const std::string& v) { return parseTrim(v, c.settings.trimOdd); }},
        {"two-column", "", "", commandLineText(OptionTopic::twoColumn), columns(1, columnsFixed)},
        {"one-column", "", "", commandLineText(OptionTopic::oneColumn), columns(0, columnsFixed)},
        {"split",
         "",
         "",
         commandLineText(OptionTopic::splitPages),
         boolFlag(&ConversionSettings::splitPages, true)},
        {"no-split",
         "",
         "",
         commandLineText(OptionTopic::noSplit),
         boolFlag(&ConversionSettings::splitPages, false)},
        {"join",
         "",
         "",
         commandLineText(OptionTopic::joinPages),
         boolFlag(&ConversionSettings::joinPages, true)},
        {"no-join",
         "",
         "",
         commandLineText(OptionTopic::noJoin),
         boolFlag(&ConversionSettings::joinPages, false)},
        {"smart-cut",
         "",
         "",
         commandLineText(OptionTopic::smartCut),
         boolFlag(&ConversionSettings::smartCut, true)},
        {"no-smart-cut",
         "",
         "",
         commandLineText(OptionTopic::noSmartCut),
         boolFlag(&ConversionSettings::smartCut, false)},
        {"crop-sides",
         "",
         "",
         commandLineText(OptionTopic::cropSides),
         boolFlag(&ConversionSettings::cropSides, true)},
        {"no-crop-sides",
         "",
         "",
         commandLineText(OptionTopic::noCropSides),
         boolFlag(&ConversionSettings::cropSides, false)},
        {"overlap",
         "",
         "FRACTION",
         commandLineText(OptionTopic::overlap),
         [](CommandLine& c, const std::string& v) {
             // The value 0 is allowed, 1 is not: 0.99 passes, 1.0 gets the rule as its message.
             return parseFloat(v, 0.0f, 1.0f, false, c.settings.overlap) ? std::string()
                                                                         : std::string(overlapRule);
         }},
        {"width",
         "",
         "N",
         commandLineText(OptionTopic::width),
         [](CommandLine& c, const std::string& v) {
             // Applied after --device whatever the order typed, so a width given here wins over
             // the one of the device's screen.
             return wholeNumber(v, pageSizeRange, c.settings.pageWidth);
         }},
        {"height",
         "",
         "N",
         commandLineText(OptionTopic::height),
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, pageSizeRange, c.settings.pageHeight);
         }},
        {"padding",
         "",
         "N",
         commandLineText(OptionTopic::padding),
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, paddingRange, c.settings.joinPadding);
         }},
        {"jobs",
         "j",
         "N",
         commandLineText(OptionTopic::jobs),
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, workerRange, c.settings.workerCount);
         }},
        {"rotation",
         "",
         "-90|0|90|180",
         commandLineText(OptionTopic::rotation),
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, rotationChoices, c.settings.rotation);
         }},
        {"thicken",
         "",
         "1..4",
         commandLineText(OptionTopic::thicken),
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, thickenChoices, c.settings.thicken);
         }},
        {"colors",
         "",
         "2|4|8|16|32|64|256|65536",
         commandLineText(OptionTopic::colors),
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, colorChoices, c.settings.colorCount);
         }},
        {"grayscale",
         "",
         "",
         commandLineText(OptionTopic::grayscale),
         boolFlag(&ConversionSettings::grayscale, true)},
        {"color",
         "",
         "",
         commandLineText(OptionTopic::color),
         boolFlag(&ConversionSettings::grayscale, false)},
        {"scale",
         "",
         "width|page|height|2xheight",
         commandLineText(OptionTopic::scale),
         [](CommandLine& c, const std::string& v) {
             // The position is the stored scaleMode: width 0, page 1, height 2, 2xheight 3.
             // Reordering the names would silently change what each word does.
             static const char* names[] = {"width", "page", "height", "2xheight"};
             return pickName(v, names, c.settings.scaleMode);
         }},
        {"stretch",
         "",
         "",
         commandLineText(OptionTopic::stretch),
         boolFlag(&ConversionSettings::stretch, true)},
        {"no-stretch",
         "",
         "",
         commandLineText(OptionTopic::noStretch),
         boolFlag(&ConversionSettings::stretch, false)},
        {"filter",
         "",
         "lanczos|quadratic|cubic|catrom|mitchell|sinc|bessel",
         commandLineText(OptionTopic::filter),
         [](CommandLine& c, const std::string& v) {
             return pickName(v, filterChoices, c.settings.filterIndex);
         }},
        {"ghostscript",
         "",
         "",
         commandLineText(OptionTopic::ghostscript),
         boolFlag(&ConversionSettings::useGhostscript, true)},
        {"no-toc",
         "",
         "",
         commandLineText(OptionTopic::noToc),
         boolFlag(&ConversionSettings::noToc, true)},
        {"title", "", "TEXT", commandLineText(OptionTopic::title), text(&CommandLine::title)},
        {"author", "", "TEXT", commandLineText(OptionTopic::author), text(&CommandLine::author)},
        {"category",
         "",
         "TEXT",
         commandLineText(OptionTopic::category),
         text(&CommandLine::category)},
        {"publisher",
         "",
         "TEXT",
         commandLineText(OptionTopic::publisher),
         text(&CommandLine::publisher)},
        {"language",
         "",
         "CODE",
         commandLineText(OptionTopic::language),
         [](CommandLine& c, const std::string& v) {
             // languageTag answers with an empty optional for a text it does not accept, and that
             // is what the next line turns into the message.
             c.language = languageTag(v);
             return c.language ? std::string()
                               : std::string("accepted: a BCP 47 language tag such as en, de, "
                                             "pt-BR or zh-Hant");
         }},
        {"info",
         "",
         "",
         commandLineText(OptionTopic::info),
         [](CommandLine& c, const std::string&) {
             // Flags like this one are only noted here; main acts on them once the whole line has
             // been parsed.
             c.info = true;
             return std::string();
         }},
        {"show-settings",
         "",
         "",
         commandLineText(OptionTopic::showSettings),
         [](CommandLine& c, const std::string&) {
             c.showSettings = true;
             return std::string();
         }},
        {"quiet",
         "q",
         "",
         commandLineText(OptionTopic::quiet),
         [](CommandLine& c, const std::string&) {
             c.quiet = true;
             return std::string();
         }},
        {"list-profiles",
         "",
         "",
         commandLineText(OptionTopic::listProfiles),
         [](CommandLine& c, const std::string&) {
             c.listProfiles = true;
             return std::string();
         }},
        {"device",
         "",
         "NAME",
         commandLineText(OptionTopic::device),
         [](CommandLine& c, const std::string& v) {
             const Device* device = findDevice(v);
             if (device == nullptr) {
                 std::string accepted = "accepted:";
                 for (const Device& known : devices) {
                     accepted += std::string(" \"") + known.name + "\"";
                 }
                 return accepted;
             }
             // Relies on the ranking in parseCommandLine: by now any --profile has been applied
             // and c.profile is set, even when it was typed after --device.
             applyDevice(c.settings, *device, c.profile);
             return std::string();
         }},
        {"list-devices",
         "",
         "",
         commandLineText(OptionTopic::listDevices),
         [](CommandLine& c, const std::string&) {
             c.listDevices = true;
             return std::string();
         }},
        // Book output formats
        {"no-metadata",
         "",
         "",
         commandLineText(OptionTopic::noMetadata),
         boolFlag(&ConversionSettings::writeMetadata, false)},
        {"no-text-layer",
         "",
         "",
         commandLineText(OptionTopic::noTextLayer),
         boolFlag(&ConversionSettings::textLayer, false)},
        {"ocr",
         "",
         "",
         commandLineText(OptionTopic::ocr),
         boolFlag(&ConversionSettings::ocr, true)},
        {"ocr-language",
         "",
         "LANG",
         commandLineText(OptionTopic::ocrLanguage),
         [](CommandLine& c, const std::string& v) {
             // Stored as it stands. asksForOcr in cli/main.cpp looks for "--ocr" and
             // "--ocr-language" in the raw arguments before this parser runs, so a new spelling
             // must be made in both places.
             c.settings.ocrLanguage = v;
             return std::string();
         }},
        // Comics and manga.
        {"right-to-left",
         "",
         "",
         commandLineText(OptionTopic::rightToLeft),
         boolFlag(&ConversionSettings::rightToLeft, true)},
        {"spreads",
         "",
         "keep|split|rotate",
         commandLineText(OptionTopic::spreads),
         [](CommandLine& c, const std::string& v) {
             // Must follow the values of SpreadMode, as the position is cast to it below. The list
             // spreadNames in cli/main.cpp prints the setting back by the same positions.
             static const char* names[] = {"keep", "split", "rotate"};
             std::int32_t mode = 0;
             std::string problem = pickName(v, names, mode);
             if (problem.empty()) {
                 c.settings.spreads = static_cast<SpreadMode>(mode);
             }
             return problem;
         }},
        {"natural-order",
         "",
         "",
         commandLineText(OptionTopic::naturalOrder),
         boolFlag(&ConversionSettings::naturalOrder, true)},
        {"columns",
         "",
         "one|two|auto",
         commandLineText(OptionTopic::columns),
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"one", "two", "auto"};
             std::int32_t choice = 0;
             std::string problem = pickName(v, names, choice);
             if (problem.empty()) {
                 // Goes through the maker behind --one-column and --two-column, so all three
                 // options set the same two fields: "two" gives the fixed halves, "auto" clears
                 // twoColumn and leaves the choice to the mode. The trailing (c, v) calls the
                 // function just made.
                 columns(choice == 1 ? 1 : 0, choice == 2 ? columnsAuto : columnsFixed)(c, v);
             }
             return problem;
         }},
        {"strip-headers",
         "",
         "",
         commandLineText(OptionTopic::stripHeaders),
         boolFlag(&ConversionSettings::stripHeaders, true)},
        {"keep-headers",
         "",
         "",
         commandLineText(OptionTopic::keepHeaders),
         boolFlag(&ConversionSettings::stripHeaders, false)},
        {"cut",
         "",
         "height|least-ink",
         commandLineText(OptionTopic::cut),
         [](CommandLine& c, const std::string& v) {
             // In the order of CutMode's values, to which the position is cast.
             static const char* names[] = {"height", "least-ink"};
             std::int32_t mode = 0;
             std::string problem = pickName(v, names, mode);
             if (problem.empty()) {
                 c.settings.cutMode = static_cast<CutMode>(mode);
             }
             return problem;
         }},
        {"skip-blank",
         "",
         "",
         commandLineText(OptionTopic::skipBlank),
         boolFlag(&ConversionSettings::skipBlank, true)},
        {"keep-blank",
         "",
         "",
         commandLineText(OptionTopic::keepBlank),
         boolFlag(&ConversionSettings::skipBlank, false)},
        {"levels",
         "",
         "auto|off|BLACK,WHITE",
         commandLineText(OptionTopic::levels),
         [](CommandLine& c, const std::string& v) { return parseLevels(v, c.settings); }},
        {"gamma",
         "",
         "G",
         commandLineText(OptionTopic::gamma),
         [](CommandLine& c, const std::string& v) {
             // Unlike the overlap, both ends of the range are allowed here.
             return parseFloat(v, gammaLowest, gammaHighest, true, c.settings.gamma)
                        ? std::string()
                        : std::string(gammaRule);
         }},
        {"overlap-marker",
         "",
         "",
         commandLineText(OptionTopic::overlapMarker),
         boolFlag(&ConversionSettings::overlapMarker, true)},
        {"no-overlap-marker",
         "",
         "",
         commandLineText(OptionTopic::noOverlapMarker),
         boolFlag(&ConversionSettings::overlapMarker, false)},
        {"fit",
         "",
         "scale|whole",
         commandLineText(OptionTopic::fit),
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"scale", "whole"};
             std::int32_t choice = 0;
             std::string problem = pickName(v, names, choice);
             // A bad word writes the present value back, so the setting does not change. "whole"
             // stands at position 1 and turns it on.
             c.settings.fitWhole = problem.empty() ? choice == 1 : c.settings.fitWhole;
             return problem;
         }},
        {"reflow",
         "",
         "",
         commandLineText(OptionTopic::reflow),
         boolFlag(&ConversionSettings::reflow, true)},
        {"no-reflow",
         "",
         "",
         commandLineText(OptionTopic::noReflow),
         boolFlag(&ConversionSettings::reflow, false)},
        {"text-size",
         "",
         "PT",
         commandLineText(OptionTopic::textSize),
         [](CommandLine& c, const std::string& v) {
             return parseFloat(v, minTextSize, maxTextSize, true, c.settings.textSize)
                        ? std::string()
                        : std::string(textSizeRule);
         }},
        {"align",
         "",
         "justify|left",
         commandLineText(OptionTopic::align),
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"justify", "left"};
             std::int32_t choice = 0;
             std::string problem = pickName(v, names, choice);
             // The other way round from --fit: the word that turns the setting on, "justify",
             // stands at position 0.
             c.settings.alignJustify = problem.empty() ? choice == 0 : c.settings.alignJustify;
             return problem;
         }},
        {"palette",
         "",
         "eink|adaptive",
         commandLineText(OptionTopic::palette),
         [](CommandLine& c, const std::string& v) {
             // Deliberately in the order of PaletteMode's values, which is not the order the help
             // shows.
             static const char* names[] = {"adaptive", "eink"};
             // Starts from the current palette, because the cast below runs even when the word was
             // not found and must then store what was there.
             std::int32_t choice = static_cast<std::int32_t>(c.settings.palette);
             std::string problem = pickName(v, names, choice);
             c.settings.palette = static_cast<PaletteMode>(choice);
             return problem;
         }},
        {"deskew",
         "",
         "",
         commandLineText(OptionTopic::deskew),
         boolFlag(&ConversionSettings::deskew, true)},
        {"no-deskew",
         "",
         "",
         commandLineText(OptionTopic::noDeskew),
         boolFlag(&ConversionSettings::deskew, false)},
        {"verbose",
         "",
         "",
         commandLineText(OptionTopic::verbose),
         [](CommandLine& c, const std::string&) {
             c.verbose = true;
             return std::string();
         }},
        {"version",
         "",
         "",
         commandLineText(OptionTopic::version),
         [](CommandLine& c, const std::string&) {
             c.version = true;
             return std::string();
         }},
        {"help",
         "h",
         "",
         commandLineText(OptionTopic::help),
         [](CommandLine& c, const std::string&) {
             c.help = true;
             return std::string();
         }},
    };
    return table;
}

// Matches whole spellings only: no abbreviated names, and no value glued to a letter, so "-j4" is
// unknown while "-j 4" works. Returns null when nothing fits; otherwise the pointer stays valid
// for the rest of the run.
const Option* findOption(const std::string& arg)
{
    for (const Option& o : options()) {
        if (arg == std::string("--") + o.name ||
            (*o.shortName != '\0' && arg == std::string("-") + o.shortName)) {
            return &o;
        }
    }
    return nullptr;
}

// The form shown in the help and the manual page: "-o, --output FILE", or just "--deskew" for a
// flag without a letter.
std::string spelling(const Option& o)
{
    std::string s = *o.shortName != '\0' ? std::string("-") + o.shortName + ", " : "";
    s += std::string("--") + o.name;
    if (*o.value != '\0') {
        s += std::string(" ") + o.value;
    }
    return s;
}

// Makes plain text literal for roff: a backslash becomes \e and a hyphen \-, so "--no-toc" comes
// out as "\-\-no\-toc". Only for text without markup, as it would also disable font changes.
std::string roffEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    // A line that starts with a dot or an apostrophe is read by roff as a request and would vanish
    // from the page; the zero-width \& in front prevents that.
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

} // namespace

// Returns nothing after printing a message, which main turns into exit status 2. Works in two
// passes, because the rank of an option, not its place, decides when it is applied.
std::optional<CommandLine> parseCommandLine(int argc, char** argv)
{
    CommandLine line;
    struct Given
    {
        const Option* option;
        std::string arg;
        std::string value;
    };
    std::vector<Given> given;
    bool onlyInputs = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" and an empty argument count as inputs. After "--" everything does, so a file
        // whose name begins with a dash can be given.
        if (onlyInputs || arg == "-" || arg.empty() || arg[0] != '-') {
            line.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        // Not in the table, so neither the help nor the manual page mentions it; it has to be
        // caught before findOption, which would call it unknown.
        if (arg == "--man-page") { // used by the build to make the manual page
            line.manPage = true;
            continue;
        }
        std::string value;
        // A separate flag, since the value itself may be empty: "--title=" gives an empty title
        // and must not swallow the next argument.
        bool inlineValue = false;
        // Splits long options only, and at the first "=", so "--title=a=b" has the value "a=b".
        // "-j=4" stays whole and is reported as unknown.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
            inlineValue = true;
        }
        const Option* option = findOption(arg);
        if (option == nullptr) {
            std::fprintf(stderr, "tavrin-cli: unknown option %s (see --help)\n", arg.c_str());
            return std::nullopt;
        }
        if (*option->value != '\0' && !inlineValue) {
            if (i + 1 >= argc) {
                std::fprintf(
                    stderr, "tavrin-cli: %s needs a value: %s\n", arg.c_str(), option->value);
                return std::nullopt;
            }
            // Takes the next argument whatever it looks like. That is what makes "--rotation -90"
            // work, and the increment keeps the value from being read again as an option.
            value = argv[++i];
        } else if (*option->value == '\0' && inlineValue) {
            std::fprintf(stderr, "tavrin-cli: %s takes no value\n", arg.c_str());
            return std::nullopt;
        }
        given.push_back({option, arg, value});
    }
    // The profile first, whatever its place, so that every other option overrides it; then the
    // device, whose screen replaces the profile's size and is overridden by the rest.
    const auto rank = [](const Given& g) {
        const std::string name = g.option->name;
        return name == "profile" ? 0 : name == "device" ? 1 : 2;
    };
    // The sort must be stable: options of equal rank keep the order typed, so of "--join
    // --no-join" the last one wins. "--width 600 --device D --profile P" is applied as profile,
    // device, width.
    std::stable_sort(given.begin(), given.end(), [&rank](const Given& a, const Given& b) {
        return rank(a) < rank(b);
    });
    for (const Given& g : given) {
        // The first broken rule ends the run, and the partly filled line is dropped with it.
        const std::string problem = g.option->apply(line, g.value);
        if (!problem.empty()) {
            std::fprintf(stderr,
                         "tavrin-cli: invalid value '%s' for %s; %s\n",
                         g.value.c_str(),
                         g.arg.c_str(),
                         problem.c_str());
            return std::nullopt;
        }
    }
    // These need no document, so they return before an input is demanded. --info and
    // --show-settings are absent because they do read one.
    if (line.help || line.version || line.listProfiles || line.listDevices || line.manPage) {
        return line;
    }
    if (line.inputs.empty()) {
        std::fprintf(stderr, "tavrin-cli: no input file given (see --help)\n");
        return std::nullopt;
    }
    // One name cannot serve several books, so this is refused before any of them is converted.
    if (line.output && line.inputs.size() > 1) {
        std::fprintf(stderr,
                     "tavrin-cli: --output takes a single input; without it each book is "
                     "written next to its input\n");
        return std::nullopt;
    }
    return line;
}

// Builds the text from the table: the spelling in the left column, the wrapped help text from
// column 30 on.
std::string helpText()
{
    std::ostringstream out;
    out << "Usage: tavrin-cli [OPTIONS] INPUT...\n"
           "Converts PDF, PostScript, DjVu, comic archives (CBZ/ZIP, CBR/RAR, CB7/7Z, CBT/TAR) and "
           "folders of\npictures into EPUB, PDF, CBZ or LRF books of pages reshaped for a 584 x "
           "754 e-reader screen or the\none --device names. Options start from the \"landscape\" "
           "profile and are applied after --profile\nand --device, in any order.\n\n";
    for (const Option& o : options()) {
        const std::string s = spelling(o);
        out << "  " << s;
        // Wrap the help text at 100 columns, indented under the option.
        std::istringstream words(o.help);
        std::string word;
        // Starting at the limit makes the first word break the line, which is what a spelling too
        // long for the left column needs.
        std::size_t column = 100;
        // For "-o, --output FILE", 17 characters, 11 spaces follow: 2 + 17 + 11 = 30. At 27
        // characters one space is still left; from 28 on the help text starts on the next line.
        if (s.size() < 28) {
            out << std::string(30 - 2 - s.size(), ' ');
            column = 30;
        }
        bool first = s.size() < 28;
        while (words >> word) {
            // Counts the space before the word as well. The first word of a line is never moved,
            // so a word wider than the column is written out too long instead of breaking lines
            // forever.
            if (!first && column + 1 + word.size() > 100) {
                out << "\n" << std::string(30, ' ');
                column = 30;
                first = true;
            }
            out << (first ? "" : " ") << word;
            column += (first ? 0 : 1) + word.size();
            first = false;
        }
        out << "\n";
    }
    // Describes what main returns, including 128 plus the signal number (SIGINT is 2, hence 130).
    // A change to the exit codes there must be repeated here and in manPage.
    out << "\nExit status: 0 when every input converted, 1 when any failed, 2 for a bad option, "
           "128 + the signal's\nnumber when cancelled: 130 for Ctrl-C, 143 for SIGTERM, 129 for "
           "SIGHUP.\n";
    return out.str();
}

// Writes the page as roff source. The fixed parts carry their escapes and font changes by hand and
// must not go through roffEscape; the texts from the table hold no markup and must.
std::string manPage()
{
    std::ostringstream out;
    out << ".TH TAVRIN-CLI 1 \"\" \"Tavrin " << tavrinVersion << "\" \"User Commands\"\n"
        << ".SH NAME\ntavrin\\-cli \\- convert documents into e\\-reader books of page pictures\n"
        << ".SH SYNOPSIS\n.B tavrin\\-cli\n[\\fIOPTIONS\\fR] \\fIINPUT\\fR...\n"
        << ".SH DESCRIPTION\nConverts PDF, PostScript, DjVu, comic archives (CBZ/ZIP, CBR/RAR, "
           "CB7/7Z, CBT/TAR) and folders of pictures into EPUB, PDF, CBZ or LRF books of pages "
           "reshaped for a 584 x 754 e\\-reader screen or the one \\fB\\-\\-device\\fR names. "
           "Options start from the \"landscape\" profile and are applied after "
           "\\fB\\-\\-profile\\fR and \\fB\\-\\-device\\fR, in any order.\n"
        << ".SH OPTIONS\n";
    for (const Option& o : options()) {
        // .TP takes the next line as the tag and what follows as its indented description, so each
        // option needs exactly this order of lines.
        out << ".TP\n.B " << roffEscape(spelling(o)) << "\n" << roffEscape(o.help) << "\n";
    }
    out << ".SH EXIT STATUS\n0 when every input converted, 1 when any failed, 2 for a bad "
           "option, 128 + the signal's number when cancelled: 130 for Ctrl\\-C (SIGINT), 143 "
           "for SIGTERM, 129 for SIGHUP. A second signal ends the program at once.\n";
    return out.str();
}
