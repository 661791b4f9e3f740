/*
 * Turns named profiles and the text of edit fields into the numbers of a ConversionSettings, and
 * works out the output path, page range and book texts for a chosen input. defaultSettings starts
 * from the first profile, chooseInputDefaults fills in what depends on the input, and bookTexts
 * later reads the texts back. Text that holds no number gives 0 or leaves the page range as it
 * was, instead of raising an error. Book texts are kept twice, cut in fixed fields and whole in
 * wholeTexts, and the two must be set together.
 */
#include "settings/conversionsettings.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>

// clang-format off
const std::array<Profile, 11> profiles = {{
    // name               thk col grey  scale stretch rot join smart split crop overlap 2col width   height
    {u"landscape",        2,  1,  true,  0,   false,  0,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754"},
    {u"portrait",         2,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754"},
    //                                                                                              columns     heads  cut          blank  levels      whole  deskew on a device
    {u"comic-portrait",   1,  2,  true,  0,   false,  1,  1,   1,    0,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, false, cutAtHeight, false, levelsOff,  false, false, true}},
    {u"comic-landscape",  1,  2,  true,  0,   false,  0,  1,   1,    0,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, false, cutAtHeight, false, levelsOff,  false, false, true}},
    {u"2col",             2,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 1,   u"584", u"754"},
    {u"fit truecolor",    2,  1,  false, 1,   true,   1,  0,   0,    0,    1,   u"0.0", 0,   u"584", u"754"},
    //                                                                                              columns     heads  cut          blank  levels      whole  deskew
    {u"paper",            2,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754", {columnsAuto,  true,  cutLeastInk, true,  levelsOff,  false}},
    {u"book",             2,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, true,  cutLeastInk, true,  levelsOff,  false}},
    {u"slides",           2,  1,  true,  1,   false,  1,  0,   0,    0,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, false, cutAtHeight, false, levelsOff,  true}},
    {u"scan",             2,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, false, cutAtHeight, true,  levelsAuto, false, true}},
    {u"reflow",           1,  1,  true,  0,   false,  1,  1,   1,    1,    1,   u"0.0", 0,   u"584", u"754", {columnsFixed, true,  cutAtHeight, true,  levelsOff,  false, false, false, true}},
}};
// clang-format on

namespace {

bool isSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\v' || c == u'\f';
}

// ASCII digits only, so that text[i] - u'0' stays within 0 to 9 and the cast to char in
// readEditFloat loses nothing.
bool isDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// Scans an optionally signed decimal integer at text[pos] after white space, as "%d" does;
// advances pos past it. Values beyond int32 saturate.
std::optional<std::int32_t> scanInt(std::u16string_view text, std::size_t& pos)
{
    std::size_t i = pos;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    // A sign must be followed directly by a digit: "- 5" is no number. pos is still untouched
    // here, so a failed scan consumes nothing.
    if (i >= text.size() || !isDigit(text[i])) {
        return std::nullopt;
    }
    long long value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        // Capping at 2^31 on each round keeps value * 10 far from overflow however many digits
        // follow. The cap is one above INT32_MAX because INT32_MIN needs that magnitude:
        // "-2147483648" comes out exactly, while "2147483648" is clamped to 2147483647 below.
        value = std::min<long long>(value * 10 + (text[i] - u'0'), 1LL << 31);
    }
    pos = i;
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

} // namespace

// The match is exact, case included. The result points into the static table, so it stays valid
// and must not be freed; null means that no profile has this name.
const Profile* findProfile(std::u16string_view name)
{
    for (const Profile& p : profiles) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

// A list entry carries its value as its leading number, and the text after it is ignored. An entry
// that does not start with a number counts as 0.
std::int32_t choiceValue(const char16_t* entry)
{
    return readEditInt(platform::textView(entry));
}

// Gives the position in the list, not the value choiceValue would read from the entry. Position 0
// is a valid answer, so a missing entry is nullopt.
std::optional<std::int32_t> findChoice(std::u16string_view entry,
                                       std::span<const char16_t* const> list)
{
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (entry == list[i]) {
            return static_cast<std::int32_t>(i);
        }
    }
    return std::nullopt;
}

// Overwrites only what a profile describes; paths, book texts, page range and join padding stay as
// they are.
void applyProfile(ConversionSettings& settings, const Profile& profile)
{
    // Thickness, colours and rotation are stored in the profile as positions in their choice lists
    // and must be turned into values here, whereas scaleIndex is itself the setting. "landscape"
    // has thickenIndex 2, so it takes the number that begins the third entry of thickenChoices.
    settings.thicken = choiceValue(thickenChoices.at(profile.thickenIndex));
    settings.colorCount = choiceValue(colorChoices.at(profile.colorIndex));
    settings.grayscale = profile.grayscale;
    settings.scaleMode = profile.scaleIndex;
    settings.stretch = profile.stretch;
    settings.rotation = choiceValue(rotationChoices.at(profile.rotationIndex));
    settings.joinPages = profile.joinPages;
    settings.smartCut = profile.smartCut;
    settings.splitPages = profile.splitPages;
    settings.cropSides = profile.cropSides;
    settings.overlap = readEditFloat(profile.overlap);
    settings.twoColumn = profile.twoColumn;
    settings.pageWidth = readEditInt(profile.width);
    settings.pageHeight = readEditInt(profile.height);
    applyReadingOptions(settings, profile);
}

// Can be applied alone to change how pages are read without touching size, colours or rotation. A
// table row without a reading part brings the defaults of that member, so earlier choices are
// reset and not kept.
void applyReadingOptions(ConversionSettings& settings, const Profile& profile)
{
    settings.columnMode = profile.reading.columnMode;
    settings.stripHeaders = profile.reading.stripHeaders;
    settings.cutMode = profile.reading.cutMode;
    settings.skipBlank = profile.reading.skipBlank;
    settings.levelsMode = profile.reading.levelsMode;
    settings.fitWhole = profile.reading.fitWhole;
    settings.reflow = profile.reading.reflow;
    settings.deskew = profile.reading.deskew;
}

ConversionSettings defaultSettings()
{
    ConversionSettings settings;
    applyProfile(settings, profiles[0]);
    // The profile does not cover these four, so they need their own start values.
    settings.filterIndex = 0;
    settings.useGhostscript = 0;
    settings.noToc = 0;
    settings.joinPadding = 5;
    return settings;
}

// Text after the number is ignored, so "584 px" gives 584. A caller cannot tell an empty field
// from a typed 0.
std::int32_t readEditInt(std::u16string_view text)
{
    std::size_t pos = 0;
    return scanInt(text, pos).value_or(0);
}

float readEditFloat(std::u16string_view text)
{
    // Only plain decimal notation: "inf", "nan" and hexadecimal floats are not numbers a user
    // types into a percentage field.
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    std::string number;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        number += static_cast<char>(text[i++]);
    }
    // One digit on either side of the point is enough: "5." and ".5" are numbers, "." and "+" are
    // not.
    bool digits = false;
    for (; i < text.size() && isDigit(text[i]); ++i, digits = true) {
        number += static_cast<char>(text[i]);
    }
    if (i < text.size() && text[i] == u'.') {
        number += '.';
        for (++i; i < text.size() && isDigit(text[i]); ++i, digits = true) {
            number += static_cast<char>(text[i]);
        }
    }
    if (!digits) {
        return 0.0f;
    }
    // The exponent is collected apart and added only once a digit has followed, so "2e" and "2e+"
    // still read as 2.
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        std::size_t j = i + 1;
        std::string exponent = "e";
        if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) {
            exponent += static_cast<char>(text[j++]);
        }
        if (j < text.size() && isDigit(text[j])) {
            for (; j < text.size() && isDigit(text[j]) && exponent.size() < 8; ++j) {
                exponent += static_cast<char>(text[j]);
            }
            number += exponent;
        }
    }
    const float value = std::strtof(number.c_str(), nullptr);
    // A number too large for a float, such as "1e99", becomes infinity in strtof and is turned
    // into 0 here.
    return std::isfinite(value) ? value : 0.0f;
}

// The caller's values stand for whatever the text leaves out: "3-10" sets both, "3" and "3-" set
// only firstPage, and text without a leading number sets neither. The dash must follow the first
// number directly, though spaces may come after it.
void parsePageRange(std::u16string_view text, std::int32_t& firstPage, std::int32_t& lastPage)
{
    std::size_t pos = 0;
    const auto first = scanInt(text, pos);
    if (!first) {
        return;
    }
    firstPage = *first;
    if (pos < text.size() && text[pos] == u'-') {
        ++pos;
        if (const auto last = scanInt(text, pos)) {
            lastPage = *last;
        }
    }
}

// Writes the form parsePageRange reads, so 1 and 12 become "1-12" and come back unchanged.
std::u16string formatPageRange(std::int32_t firstPage, std::int32_t lastPage)
{
    const std::string text = std::to_string(firstPage) + "-" + std::to_string(lastPage);
    return platform::fromUtf8(text);
}

std::u16string defaultOutputPath(std::u16string_view inputPath)
{
    // Only a dot inside the file name starts an extension: cutting at a dot of a folder name
    // would put the book into another folder. A folder given with a trailing slash makes its
    // book beside it, not inside it.
    while (inputPath.size() > 1 && inputPath.back() == u'/') {
        // The size check in the loop keeps the path "/" from becoming empty.
        inputPath.remove_suffix(1);
    }
    const auto slash = inputPath.find_last_of(u'/');
    const auto nameStart = slash == std::u16string_view::npos ? 0 : slash + 1;
    const auto dot = inputPath.find_last_of(u'.');
    std::u16string out(inputPath);
    // A folder of pictures has no extension: "vol.1" and "vol.2" must not both make "vol.lrf".
    std::error_code noFolder;
    // Asks the file system, so the result depends on what exists now. A path that is missing or
    // cannot be examined counts as a file and loses its extension.
    const bool folder = std::filesystem::is_directory(platform::toUtf8(out), noFolder);
    // In "a.b/book" the last dot lies before nameStart, so nothing is cut and the result is
    // "a.b/book.lrf".
    if (!folder && dot != std::u16string_view::npos && dot >= nameStart) {
        out.resize(dot);
    }
    return out + u".lrf";
}

// Only the last extension goes: "dir/My.Book.pdf" gives "My.Book".
std::u16string fileTitle(std::u16string_view path)
{
    const auto slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of(u'.');
    if (dot != std::u16string_view::npos) {
        name = name.substr(0, dot);
    }
    return std::u16string(name);
}

namespace {

constexpr std::u16string_view placeholderAuthor = u"Author";

// If the field still equals the cut form of whole, nobody has edited it and the full text is
// returned: a title of 300 units comes back with all 300. Any edit makes the field win. The limit
// of 255 must match the default of setText, or long unedited texts would look edited.
std::u16string wholeOr(const platform::Text256& field, const std::u16string& whole)
{
    const std::u16string_view shown = platform::textView(field);
    return platform::cutUtf16(whole, 255) == shown ? whole : std::u16string(shown);
}

} // namespace

WholeTexts bookTexts(const ConversionSettings& settings)
{
    const WholeTexts& whole = settings.wholeTexts;
    WholeTexts texts{wholeOr(settings.title, whole.title),
                     wholeOr(settings.author, whole.author),
                     wholeOr(settings.category, whole.category),
                     wholeOr(settings.publisher, whole.publisher)};
    // The placeholder is dropped only when the document named no author. A document whose author
    // really is "Author" has it in whole.author and keeps it.
    if (whole.author.empty() && texts.author == placeholderAuthor) {
        texts.author.clear();
    }
    return texts;
}

// documentAuthor and documentSubject are read again after wholeTexts has been replaced, so they
// must not point into it.
void chooseInputDefaults(ConversionSettings& settings,
                         std::u16string_view inputPath,
                         std::u16string_view documentAuthor,
                         std::u16string_view documentTitle,
                         std::u16string_view documentSubject,
                         std::int32_t pageCount)
{
    settings.inputPath = inputPath;
    settings.outputPath = defaultOutputPath(inputPath);
    settings.wholeTexts = {documentTitle.empty() ? fileTitle(inputPath)
                                                 : std::u16string(documentTitle),
                           std::u16string(documentAuthor),
                           std::u16string(documentSubject),
                           {}};
    // The placeholder goes into the visible field only; wholeTexts.author stays empty, which is
    // how bookTexts recognises it.
    platform::setText(settings.author, documentAuthor.empty() ? placeholderAuthor : documentAuthor);
    platform::setText(settings.title, settings.wholeTexts.title);
    platform::setText(settings.category, documentSubject);
    platform::setText(settings.publisher, u"");
    settings.firstPage = 1;
    settings.lastPage = pageCount;
}
