#include "cli/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "platform/version.h"
#include "settings/devices.h"

namespace {

// Takes an option's value into the command line: empty when accepted, else the rule the value
// broke, for the message ("accepted: a whole number from 1 to 10000").
using Apply = std::function<std::string(CommandLine&, const std::string& value)>;

// One command-line option: its spellings, its value's name (empty: a flag), the help text (the
// dialog's tooltip where it has one) and what it does.
struct Option
{
    const char* name;
    const char* shortName;
    const char* value;
    const char* help;
    Apply apply;
};

bool parseInt(const std::string& text, long long low, long long high, std::int32_t& out)
{
    if (text.empty()) {
        return false;
    }
    std::size_t used = 0;
    try {
        const long long v = std::stoll(text, &used, 10);
        if (used != text.size() || v < low || v > high) {
            return false;
        }
        out = static_cast<std::int32_t>(v);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool parseFloat(const std::string& text, float low, float high, bool highIncluded, float& out)
{
    if (text.empty()) {
        return false;
    }
    std::size_t used = 0;
    try {
        const float v = std::stof(text, &used);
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
            return "accepted: each trim a percentage from 0 up to (not including) 100";
        }
        ++n;
    }
    if (n != 4 || !stream.eof() || text.back() == ',') {
        return "accepted: four percentages L,R,T,B separated by commas";
    }
    // Opposite margins together must leave something of the page.
    if (values[0] + values[1] >= 100.0f) {
        return "the left and right trims together must stay below 100";
    }
    if (values[2] + values[3] >= 100.0f) {
        return "the top and bottom trims together must stay below 100";
    }
    out = values;
    return {};
}

std::string wholeNumber(const std::string& text, long long low, long long high, std::int32_t& out)
{
    if (parseInt(text, low, high, out)) {
        return {};
    }
    return "accepted: a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// "FIRST" or "FIRST-LAST" in plain digits, 1 <= FIRST <= LAST: anything else is a typo that the
// dialog's lenient scan would read as some other range.
std::string parsePages(const std::string& text, PageChoice& out)
{
    const std::size_t dash = text.find('-');
    const std::string firstText = text.substr(0, dash);
    const std::string lastText = dash == std::string::npos ? std::string() : text.substr(dash + 1);
    const auto digits = [](const std::string& t) {
        return !t.empty() &&
               std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    PageChoice choice;
    choice.text = text;
    std::int32_t last = 0;
    if (!digits(firstText) || (dash != std::string::npos && !digits(lastText)) ||
        !parseInt(firstText, 1, INT32_MAX, choice.first) ||
        (dash != std::string::npos && !parseInt(lastText, 1, INT32_MAX, last))) {
        return "accepted: FIRST-LAST or FIRST, whole numbers from 1 with FIRST no greater than "
               "LAST";
    }
    if (dash != std::string::npos) {
        if (last < choice.first) {
            return "the first page must not come after the last";
        }
        choice.last = last;
    }
    out = choice;
    return {};
}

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

Apply flag(std::int32_t ConversionSettings::*field, std::int32_t value)
{
    return [field, value](CommandLine& c, const std::string&) {
        c.settings.*field = value;
        return std::string();
    };
}

Apply boolFlag(bool ConversionSettings::*field, bool value)
{
    return [field, value](CommandLine& c, const std::string&) {
        c.settings.*field = value;
        return std::string();
    };
}

// The column options: the fixed halves twoColumn asks for, or the columns each page shows.
Apply columns(std::int32_t twoColumn, std::int32_t mode)
{
    return [twoColumn, mode](CommandLine& c, const std::string&) {
        c.settings.twoColumn = twoColumn;
        c.settings.columnMode = mode;
        return std::string();
    };
}

// "auto", "off", or "BLACK,WHITE": two whole numbers 0 .. 255, BLACK below WHITE.
std::string parseLevels(const std::string& text, ConversionSettings& settings)
{
    if (text == "auto" || text == "off") {
        settings.levelsMode = text == "auto" ? levelsAuto : levelsOff;
        return {};
    }
    const std::size_t comma = text.find(',');
    std::int32_t black = 0;
    std::int32_t white = 0;
    if (comma == std::string::npos || !parseInt(text.substr(0, comma), 0, 255, black) ||
        !parseInt(text.substr(comma + 1), 0, 255, white)) {
        return "accepted: auto, off, or BLACK,WHITE as two whole numbers from 0 to 255";
    }
    if (black >= white) {
        return "BLACK must be below WHITE";
    }
    settings.levelsMode = levelsFixed;
    settings.levelBlack = black;
    settings.levelWhite = white;
    return {};
}

Apply text(std::optional<std::u16string> CommandLine::*field)
{
    return [field](CommandLine& c, const std::string& v) {
        c.*field = platform::fromUtf8(v);
        return std::string();
    };
}

const std::vector<Option>& options()
{
    static const std::vector<Option> table = {
        {"output",
         "o",
         "FILE",
         "Output file; its final extension, in any case, chooses the format: .lrf, .cbz, .zip, "
         ".epub or .pdf. "
         "Only with a single input; without it each book is written next to its input with the "
         "extension .lrf",
         [](CommandLine& c, const std::string& v) {
             c.output = v;
             return v.empty()
                        ? std::string(
                              "accepted: a file name ending in .lrf, .cbz, .zip, .epub or .pdf")
                        : std::string();
         }},
        {"profile",
         "",
         "NAME",
         "Preset of options, applied before every other option (see --list-profiles); "
         "default landscape",
         [](CommandLine& c, const std::string& v) {
             const Profile* p = findProfile(platform::fromUtf8(v));
             if (p == nullptr) {
                 std::string accepted = "accepted:";
                 for (const Profile& known : profiles) {
                     accepted += " \"" + platform::toUtf8(known.name) + "\"";
                 }
                 return accepted;
             }
             applyProfile(c.settings, *p);
             return std::string();
         }},
        {"pages",
         "",
         "FIRST-LAST",
         "Specifies the range of pages 'firstpage-lastpage' to process. A single number starts "
         "there and goes to the last page",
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
         "Margins in percent cut off the left, right, top and bottom of every page",
         [](CommandLine& c, const std::string& v) {
             std::array<float, 4> t{};
             std::string problem = parseTrim(v, t);
             if (problem.empty()) {
                 c.settings.trimEven = t;
                 c.settings.trimOdd = t;
             }
             return problem;
         }},
        {"trim-even",
         "",
         "L,R,T,B",
         "Margins in percent cut off even-numbered pages only",
         [](CommandLine& c, const std::string& v) { return parseTrim(v, c.settings.trimEven); }},
        {"trim-odd",
         "",
         "L,R,T,B",
         "Margins in percent cut off odd-numbered pages only",
         [](CommandLine& c, const std::string& v) { return parseTrim(v, c.settings.trimOdd); }},
        {"two-column",
         "",
         "",
         "The documents is split into two colums and each column is processed independently",
         columns(1, columnsFixed)},
        {"one-column",
         "",
         "",
         "Each page is processed whole (the opposite of --two-column)",
         columns(0, columnsFixed)},
        {"split",
         "",
         "",
         "Cuts images up if necessary across multiple pages",
         flag(&ConversionSettings::splitPages, 1)},
        {"no-split",
         "",
         "",
         "An image that does not fit starts on the next page",
         flag(&ConversionSettings::splitPages, 0)},
        {"join",
         "",
         "",
         "Joins multiple images on a single page padding them by the specified number of pixels",
         flag(&ConversionSettings::joinPages, 1)},
        {"no-join",
         "",
         "",
         "Every image starts on a page of its own",
         flag(&ConversionSettings::joinPages, 0)},
        {"smart-cut",
         "",
         "",
         "Gets rid of annoying splits at edge of a page. The nearest all whitespace line is "
         "found and the image is cut there",
         flag(&ConversionSettings::smartCut, 1)},
        {"no-smart-cut",
         "",
         "",
         "Cut images exactly at the page end",
         flag(&ConversionSettings::smartCut, 0)},
        {"crop-sides",
         "",
         "",
         "Trims whitespace area at the sides",
         flag(&ConversionSettings::cropSides, 1)},
        {"no-crop-sides",
         "",
         "",
         "Keeps the whitespace at the sides",
         flag(&ConversionSettings::cropSides, 0)},
        {"overlap",
         "",
         "FRACTION",
         "Percentage of page that is displayed from one page to another when images are split "
         "across pages, as a fraction from 0 up to (not including) 1: 0.1 repeats a tenth",
         [](CommandLine& c, const std::string& v) {
             return parseFloat(v, 0.0f, 1.0f, false, c.settings.overlap)
                        ? std::string()
                        : std::string("accepted: a fraction from 0 up to (not including) 1");
         }},
        {"width",
         "",
         "N",
         "Width of the output pages generated. Do not change this from the default for "
         "generating lrf files (1 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, 1, 10000, c.settings.pageWidth);
         }},
        {"height",
         "",
         "N",
         "Height of the output pages generated. Do not change this from the default for "
         "generating lrf files (1 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, 1, 10000, c.settings.pageHeight);
         }},
        {"padding",
         "",
         "N",
         "Number of pixels to pad when joining images on a page (0 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, 0, 10000, c.settings.joinPadding);
         }},
        {"jobs",
         "j",
         "N",
         "Workers that render and fit pages at once (1 to 256; default: one per core). The book "
         "is the same for any number; 1 renders on one thread",
         [](CommandLine& c, const std::string& v) {
             return wholeNumber(v, 1, 256, c.settings.workerCount);
         }},
        {"rotation",
         "",
         "-90|0|90|180",
         "Rotates the final page by the specified amount (using the page width and height as "
         "reference). Use -90 for landscape and 90 for inverted landscape",
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, rotationChoices, c.settings.rotation);
         }},
        {"thicken",
         "",
         "1..4",
         "Thickens edges (using erosion filter) and improves the visibility of lines; 1 does not "
         "thicken",
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, thickenChoices, c.settings.thicken);
         }},
        {"colors",
         "",
         "2|4|8|16|32|64|256|65536",
         "Number of colors to palettize the output image to. Uses the grayscale setting to "
         "convert image to grayscale first if needed. 65536 keeps true colour",
         [](CommandLine& c, const std::string& v) {
             return pickChoice(v, colorChoices, c.settings.colorCount);
         }},
        {"grayscale",
         "",
         "",
         "Convert to grayscale using the specified number of colors. Otherwise uses rgb colors",
         boolFlag(&ConversionSettings::grayscale, true)},
        {"color",
         "",
         "",
         "Keep the colours of the document (the opposite of --grayscale)",
         boolFlag(&ConversionSettings::grayscale, false)},
        {"scale",
         "",
         "width|page|height|2xheight",
         "Specifies how to fit the original image to the screen: 'width' fits the image to the "
         "width of the screen, 'height' to its height (a too wide result is squashed), 'page' "
         "considers both width and height, '2xheight' fits to twice the height",
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"width", "page", "height", "2xheight"};
             return pickName(v, names, c.settings.scaleMode);
         }},
        {"stretch",
         "",
         "",
         "Stretches the final image to fill the page. This is done at the end (after "
         "concatenating images onto a page)",
         boolFlag(&ConversionSettings::stretch, true)},
        {"no-stretch",
         "",
         "",
         "Keeps the proportions of the final image",
         boolFlag(&ConversionSettings::stretch, false)},
        {"filter",
         "",
         "lanczos|quadratic|cubic|catrom|mitchell|sinc|bessel",
         "Specifies the resizing filter to use. Reasonable values are lanczos, catrom and "
         "mitchell",
         [](CommandLine& c, const std::string& v) {
             return pickName(v, filterChoices, c.settings.filterIndex);
         }},
        {"ghostscript",
         "",
         "",
         "Check this to use Ghostscript to process pdf files",
         flag(&ConversionSettings::useGhostscript, 1)},
        {"no-toc",
         "",
         "",
         "Do not generate a Table of Contents. Otherwise a TOC is generated for pdf files that "
         "have them",
         flag(&ConversionSettings::noToc, 1)},
        {"title",
         "",
         "TEXT",
         "Book title; default: the document's title, else its file name",
         text(&CommandLine::title)},
        {"author",
         "",
         "TEXT",
         "Book author; default: the document's author, else \"Author\"",
         text(&CommandLine::author)},
        {"category",
         "",
         "TEXT",
         "Book category; default: the document's subject",
         text(&CommandLine::category)},
        {"publisher", "", "TEXT", "Book publisher; default: none", text(&CommandLine::publisher)},
        {"info",
         "",
         "",
         "Print each input's page count, title, author, subject and table of contents without "
         "converting",
         [](CommandLine& c, const std::string&) {
             c.info = true;
             return std::string();
         }},
        {"show-settings",
         "",
         "",
         "Print the settings each input would be converted with, without converting",
         [](CommandLine& c, const std::string&) {
             c.showSettings = true;
             return std::string();
         }},
        {"quiet",
         "q",
         "",
         "Print no progress, only errors and the summary",
         [](CommandLine& c, const std::string&) {
             c.quiet = true;
             return std::string();
         }},
        {"list-profiles",
         "",
         "",
         "List the profiles and the options each one sets",
         [](CommandLine& c, const std::string&) {
             c.listProfiles = true;
             return std::string();
         }},
        {"device",
         "",
         "NAME",
         "Makes the pages for this e-reader's screen (see --list-devices): its width, height "
         "and density, and colour for a colour screen. Applied after --profile and before "
         "every other option, so --width, --height, --colors and --grayscale still win",
         [](CommandLine& c, const std::string& v) {
             const Device* device = findDevice(v);
             if (device == nullptr) {
                 std::string accepted = "accepted:";
                 for (const Device& known : devices) {
                     accepted += std::string(" \"") + known.name + "\"";
                 }
                 return accepted;
             }
             applyDevice(c.settings, *device);
             return std::string();
         }},
        {"list-devices",
         "",
         "",
         "List the e-reader screens --device knows",
         [](CommandLine& c, const std::string&) {
             c.listDevices = true;
             return std::string();
         }},
        // Book output formats
        {"no-metadata",
         "",
         "",
         "Write no ComicInfo.xml (title, author, contents) into a CBZ or ZIP; its pages are the "
         "same either way",
         boolFlag(&ConversionSettings::writeMetadata, false)},
        // Comics and manga.
        {"right-to-left",
         "",
         "",
         "Reads pages right to left, as manga are: the right column comes first in two-column "
         "mode and the right half first when a spread is split; an EPUB turns its pages that "
         "way and a CBZ says so in its ComicInfo.xml",
         boolFlag(&ConversionSettings::rightToLeft, true)},
        {"spreads",
         "",
         "keep|split|rotate",
         "What becomes of a page wider than tall: 'keep' leaves it (default), 'split' makes its "
         "two halves pages of their own in reading order, 'rotate' turns it to portrait "
         "(counter-clockwise with --rotation -90, else clockwise)",
         [](CommandLine& c, const std::string& v) {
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
         "Sorts the pictures of an archive or folder as a person reads their names: case "
         "ignored, numbers by value (p1, p2, p10); otherwise by the bytes of the names",
         boolFlag(&ConversionSettings::naturalOrder, true)},
        {"columns",
         "",
         "one|two|auto",
         "How a page is read: whole, as two halves (--two-column), or 'auto': split at the white "
         "gutter between two columns where a page has one, with a full-width title or figure "
         "above or below the columns kept whole",
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"one", "two", "auto"};
             std::int32_t choice = 0;
             std::string problem = pickName(v, names, choice);
             if (problem.empty()) {
                 columns(choice == 1 ? 1 : 0, choice == 2 ? columnsAuto : columnsFixed)(c, v);
             }
             return problem;
         }},
        {"strip-headers",
         "",
         "",
         "Leaves out running heads and page numbers: an ink band in the top or bottom 7% of a "
         "page set apart from the text by a white gap",
         boolFlag(&ConversionSettings::stripHeaders, true)},
        {"keep-headers",
         "",
         "",
         "Keeps running heads and page numbers (the opposite of --strip-headers)",
         boolFlag(&ConversionSettings::stripHeaders, false)},
        {"cut",
         "",
         "height|least-ink",
         "Where smart cut ends a page that has no white row near its end: at the page height, or "
         "at the row with the least ink (between two lines of code beside a figure)",
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"height", "least-ink"};
             return pickName(v, names, c.settings.cutMode);
         }},
        {"skip-blank",
         "",
         "",
         "Leaves out blank screens: pages without ink, and the white below a piece's last ink",
         boolFlag(&ConversionSettings::skipBlank, true)},
        {"keep-blank",
         "",
         "",
         "Keeps blank screens (the opposite of --skip-blank)",
         boolFlag(&ConversionSettings::skipBlank, false)},
        {"levels",
         "",
         "auto|off|BLACK,WHITE",
         "Stretches each page's greys before thickening: 'auto' makes its paper white and its ink "
         "black from its own histogram (for scans of grey paper); BLACK,WHITE (0 to 255) maps "
         "those samples to black and white. Colour pages change in brightness only",
         [](CommandLine& c, const std::string& v) { return parseLevels(v, c.settings); }},
        {"gamma",
         "",
         "G",
         "Bends the greys between ink and paper (0.3 to 3): above 1 lightens them, below 1 "
         "darkens them; default 1",
         [](CommandLine& c, const std::string& v) {
             return parseFloat(v, 0.3f, 3.0f, true, c.settings.gamma)
                        ? std::string()
                        : std::string("accepted: a number from 0.3 to 3");
         }},
        {"overlap-marker",
         "",
         "",
         "Draws a thin dotted grey rule where the part repeated from the previous page (see "
         "--overlap) ends",
         boolFlag(&ConversionSettings::overlapMarker, true)},
        {"no-overlap-marker",
         "",
         "",
         "Draws no overlap rule",
         boolFlag(&ConversionSettings::overlapMarker, false)},
        {"fit",
         "",
         "scale|whole",
         "'whole' puts every source page alone and whole on one screen, turned a quarter when that "
         "shows it larger, never joined or split (for slides); 'scale' reshapes pages by --scale",
         [](CommandLine& c, const std::string& v) {
             static const char* names[] = {"scale", "whole"};
             std::int32_t choice = 0;
             std::string problem = pickName(v, names, choice);
             c.settings.fitWhole = problem.empty() ? choice == 1 : c.settings.fitWhole;
             return problem;
         }},
        {"verbose",
         "",
         "",
         "Also print the rendering libraries' warnings about the document (hidden by default)",
         [](CommandLine& c, const std::string&) {
             c.verbose = true;
             return std::string();
         }},
        {"version",
         "",
         "",
         "Print the version",
         [](CommandLine& c, const std::string&) {
             c.version = true;
             return std::string();
         }},
        {"help",
         "h",
         "",
         "Print this help",
         [](CommandLine& c, const std::string&) {
             c.help = true;
             return std::string();
         }},
    };
    return table;
}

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

std::string spelling(const Option& o)
{
    std::string s = *o.shortName != '\0' ? std::string("-") + o.shortName + ", " : "";
    s += std::string("--") + o.name;
    if (*o.value != '\0') {
        s += std::string(" ") + o.value;
    }
    return s;
}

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
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) {
        out.insert(0, "\\&");
    }
    return out;
}

} // namespace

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
        if (onlyInputs || arg == "-" || arg.empty() || arg[0] != '-') {
            line.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            onlyInputs = true;
            continue;
        }
        if (arg == "--man-page") { // used by the build to make the manual page
            line.manPage = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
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
    std::stable_sort(given.begin(), given.end(), [&rank](const Given& a, const Given& b) {
        return rank(a) < rank(b);
    });
    for (const Given& g : given) {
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
    if (line.help || line.version || line.listProfiles || line.listDevices || line.manPage) {
        return line;
    }
    if (line.inputs.empty()) {
        std::fprintf(stderr, "tavrin-cli: no input file given (see --help)\n");
        return std::nullopt;
    }
    if (line.output && line.inputs.size() > 1) {
        std::fprintf(stderr,
                     "tavrin-cli: --output takes a single input; without it each book is "
                     "written next to its input\n");
        return std::nullopt;
    }
    return line;
}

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
        std::size_t column = 100;
        if (s.size() < 28) {
            out << std::string(30 - 2 - s.size(), ' ');
            column = 30;
        }
        bool first = s.size() < 28;
        while (words >> word) {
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
    out << "\nExit status: 0 when every input converted, 1 when any failed, 2 for a bad option, "
           "128 + the signal's\nnumber when cancelled: 130 for Ctrl-C, 143 for SIGTERM, 129 for "
           "SIGHUP.\n";
    return out.str();
}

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
        out << ".TP\n.B " << roffEscape(spelling(o)) << "\n" << roffEscape(o.help) << "\n";
    }
    out << ".SH EXIT STATUS\n0 when every input converted, 1 when any failed, 2 for a bad "
           "option, 128 + the signal's number when cancelled: 130 for Ctrl\\-C (SIGINT), 143 "
           "for SIGTERM, 129 for SIGHUP. A second signal ends the program at once.\n";
    return out.str();
}
