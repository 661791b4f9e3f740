#include "cli/options.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

namespace {

using Apply = std::function<bool(CommandLine&, const std::string& value)>;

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

bool parseTrim(const std::string& text, std::array<float, 4>& out)
{
    std::array<float, 4> values{};
    std::stringstream stream(text);
    std::string part;
    std::size_t n = 0;
    while (std::getline(stream, part, ',')) {
        if (n == 4 || !parseFloat(part, 0.0f, 100.0f, false, values[n])) {
            return false;
        }
        ++n;
    }
    // Opposite margins together must leave something of the page.
    if (n != 4 || values[0] + values[1] >= 100.0f || values[2] + values[3] >= 100.0f) {
        return false;
    }
    out = values;
    return true;
}

template <std::size_t N>
bool pickChoice(const std::string& text,
                const std::array<const char16_t*, N>& list,
                std::int32_t& out)
{
    const auto found = findChoice(platform::fromUtf8(text), list);
    if (!found) {
        return false;
    }
    out = choiceValue(list[*found]);
    return true;
}

Apply flag(std::int32_t ConversionSettings::*field, std::int32_t value)
{
    return [field, value](CommandLine& c, const std::string&) {
        c.settings.*field = value;
        return true;
    };
}

Apply boolFlag(bool ConversionSettings::*field, bool value)
{
    return [field, value](CommandLine& c, const std::string&) {
        c.settings.*field = value;
        return true;
    };
}

Apply text(std::optional<std::u16string> CommandLine::*field)
{
    return [field](CommandLine& c, const std::string& v) {
        c.*field = platform::fromUtf8(v);
        return true;
    };
}

const std::vector<Option>& options()
{
    static const std::vector<Option> table = {
        {"output",
         "o",
         "FILE",
         "Output file; its extension chooses the format: .lrf, .cbz or .zip. Only with a single "
         "input; without it each book is written next to its input with the extension .lrf",
         [](CommandLine& c, const std::string& v) {
             c.output = v;
             return !v.empty();
         }},
        {"profile",
         "",
         "NAME",
         "Preset of options, applied before every other option (see --list-profiles); "
         "default landscape",
         [](CommandLine& c, const std::string& v) {
             const Profile* p = findProfile(platform::fromUtf8(v));
             if (p != nullptr) {
                 applyProfile(c.settings, *p);
             }
             return p != nullptr;
         }},
        {"pages",
         "",
         "FIRST-LAST",
         "Specifies the range of pages 'firstpage-lastpage' to process. A single number starts "
         "there and goes to the last page",
         [](CommandLine& c, const std::string& v) {
             // Checked now so that a typo stops the run before any input is touched.
             std::int32_t first = INT32_MIN;
             std::int32_t last = 0;
             parsePageRange(platform::fromUtf8(v), first, last);
             c.pages = v;
             return first != INT32_MIN;
         }},
        {"trim",
         "",
         "L,R,T,B",
         "Margins in percent cut off the left, right, top and bottom of every page",
         [](CommandLine& c, const std::string& v) {
             std::array<float, 4> t{};
             if (!parseTrim(v, t)) {
                 return false;
             }
             c.settings.trimEven = t;
             c.settings.trimOdd = t;
             return true;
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
         flag(&ConversionSettings::twoColumn, 1)},
        {"one-column",
         "",
         "",
         "Each page is processed whole (the opposite of --two-column)",
         flag(&ConversionSettings::twoColumn, 0)},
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
             return parseFloat(v, 0.0f, 1.0f, false, c.settings.overlap);
         }},
        {"width",
         "",
         "N",
         "Width of the output pages generated. Do not change this from the default for "
         "generating lrf files (1 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return parseInt(v, 1, 10000, c.settings.pageWidth);
         }},
        {"height",
         "",
         "N",
         "Height of the output pages generated. Do not change this from the default for "
         "generating lrf files (1 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return parseInt(v, 1, 10000, c.settings.pageHeight);
         }},
        {"padding",
         "",
         "N",
         "Number of pixels to pad when joining images on a page (0 to 10000)",
         [](CommandLine& c, const std::string& v) {
             return parseInt(v, 0, 10000, c.settings.joinPadding);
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
             const auto found = std::find_if(
                 std::begin(names), std::end(names), [&](const char* n) { return v == n; });
             c.settings.scaleMode = static_cast<std::int32_t>(found - std::begin(names));
             return found != std::end(names);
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
             const auto found = std::find_if(
                 filterChoices.begin(), filterChoices.end(), [&](const char* n) { return v == n; });
             c.settings.filterIndex = static_cast<std::int32_t>(found - filterChoices.begin());
             return found != filterChoices.end();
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
         [](CommandLine& c, const std::string&) { return c.info = true; }},
        {"show-settings",
         "",
         "",
         "Print the settings each input would be converted with, without converting",
         [](CommandLine& c, const std::string&) { return c.showSettings = true; }},
        {"quiet",
         "q",
         "",
         "Print no progress, only errors and the summary",
         [](CommandLine& c, const std::string&) { return c.quiet = true; }},
        {"list-profiles",
         "",
         "",
         "List the profiles and the options each one sets",
         [](CommandLine& c, const std::string&) { return c.listProfiles = true; }},
        {"version",
         "",
         "",
         "Print the version",
         [](CommandLine& c, const std::string&) { return c.version = true; }},
        {"help",
         "h",
         "",
         "Print this help",
         [](CommandLine& c, const std::string&) { return c.help = true; }},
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
    // The profile first, whatever its place, so that every other option overrides it.
    std::stable_partition(given.begin(), given.end(), [](const Given& g) {
        return std::string(g.option->name) == "profile";
    });
    for (const Given& g : given) {
        if (!g.option->apply(line, g.value)) {
            std::fprintf(stderr,
                         "tavrin-cli: invalid value '%s' for %s; accepted: %s\n",
                         g.value.c_str(),
                         g.arg.c_str(),
                         g.option->value);
            if (std::string(g.option->name) == "profile") {
                std::fprintf(stderr, "tavrin-cli: profiles:");
                for (const Profile& p : profiles) {
                    std::fprintf(stderr, " \"%s\"", platform::toUtf8(p.name).c_str());
                }
                std::fprintf(stderr, "\n");
            }
            return std::nullopt;
        }
    }
    if (line.help || line.version || line.listProfiles || line.manPage) {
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
           "Converts PDF, PostScript, DjVu and ZIP/CBZ or RAR/CBR comic archives into LRF books "
           "or CBZ archives\nof pages reshaped for a 584 x 754 e-reader screen. Options start "
           "from the \"landscape\" profile and\nare applied after --profile, in any order.\n\n";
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
    out << "\nExit status: 0 when every input converted, 1 when any failed, 130 when cancelled "
           "with Ctrl-C.\n";
    return out.str();
}

std::string manPage()
{
    std::ostringstream out;
    out << ".TH TAVRIN-CLI 1 \"\" \"Tavrin " << tavrinVersion << "\" \"User Commands\"\n"
        << ".SH NAME\ntavrin\\-cli \\- convert documents into e\\-reader books of page pictures\n"
        << ".SH SYNOPSIS\n.B tavrin\\-cli\n[\\fIOPTIONS\\fR] \\fIINPUT\\fR...\n"
        << ".SH DESCRIPTION\nConverts PDF, PostScript, DjVu and ZIP/CBZ or RAR/CBR comic "
           "archives into LRF books or CBZ archives of pages reshaped for a 584 x 754 "
           "e\\-reader screen. Options start from the \"landscape\" profile and are applied "
           "after \\fB\\-\\-profile\\fR, in any order.\n"
        << ".SH OPTIONS\n";
    for (const Option& o : options()) {
        out << ".TP\n.B " << roffEscape(spelling(o)) << "\n" << roffEscape(o.help) << "\n";
    }
    out << ".SH EXIT STATUS\n0 when every input converted, 1 when any failed, 130 when "
           "cancelled with Ctrl\\-C.\n";
    return out.str();
}
