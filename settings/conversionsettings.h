#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/text.h"

// A delivered page raster wider than tall: kept, split into its two halves (in reading order), or
// turned to portrait (counter-clockwise when the rotation is -90, else clockwise).
enum class SpreadMode : std::int32_t
{
    keep,
    split,
    rotate,
};
// ConversionSettings::columnMode: columnsFixed cuts a page into the halves twoColumn asks for,
// columnsAuto into the columns a white gutter shows.
enum class ColumnMode : std::int32_t
{
    fixed = 0,
    automatic = 1,
};
inline constexpr ColumnMode columnsFixed = ColumnMode::fixed;
inline constexpr ColumnMode columnsAuto = ColumnMode::automatic;
// ConversionSettings::cutMode when smart cut finds no white row: at the page height, or at the
// row with the least ink.
enum class CutMode : std::int32_t
{
    atHeight = 0,
    leastInk = 1,
};
inline constexpr CutMode cutAtHeight = CutMode::atHeight;
inline constexpr CutMode cutLeastInk = CutMode::leastInk;
// ConversionSettings::levelsMode: samples as rendered, stretched by each page's histogram, or
// stretched from levelBlack .. levelWhite.
enum class LevelsMode : std::int32_t
{
    off = 0,
    automatic = 1,
    fixed = 2,
};
inline constexpr LevelsMode levelsOff = LevelsMode::off;
inline constexpr LevelsMode levelsAuto = LevelsMode::automatic;
inline constexpr LevelsMode levelsFixed = LevelsMode::fixed;
// How a grey page is reduced to ConversionSettings::colorCount levels: to a palette made for each
// page (adaptive), or to a fixed set among e-ink's 16 levels 0, 17 .. 255, paper white and ink
// black (eink).
enum class PaletteMode : std::int32_t
{
    adaptive,
    eink,
};

// The book texts as long as the document or the command line gave them. The record's 255-unit
// fields hold their start: what the dialog shows and LRF books keep.
struct WholeTexts
{
    std::u16string title;
    std::u16string author; // empty where the record holds the placeholder "Author"
    std::u16string category;
    std::u16string publisher;
};

// Every option of one conversion, copied by value into each job.
struct ConversionSettings
{
    std::u16string inputPath; // paths keep their full length: a cut path names another file
    std::u16string outputPath;
    platform::Text256 title{};
    platform::Text256 author{};
    platform::Text256 category{};
    platform::Text256 publisher{};
    std::int32_t firstPage = 0;
    std::int32_t lastPage = 0;
    std::int32_t thicken = 0;
    std::int32_t colorCount = 0;
    bool grayscale = false;
    std::int32_t scaleMode = 0;
    bool stretch = false;
    std::int32_t rotation = 0;
    bool joinPages = false;
    bool smartCut = false;
    bool splitPages = false;
    bool cropSides = false;
    float overlap = 0.0f;
    bool twoColumn = false;
    bool useGhostscript = false;
    std::int32_t pageWidth = 0;
    std::int32_t pageHeight = 0;
    std::array<float, 4> trimEven{}; // left, right, top, bottom, in percent
    std::array<float, 4> trimOdd{};
    float whiteTolerance = 0.0f;
    std::int32_t filterIndex = 0;
    std::int32_t joinPadding = 0;
    bool noToc = false;
    // Workers that render and fit pages: 0 for one per core, 1 for one render thread. The
    // output is the same for any number.
    std::int32_t workerCount = 0;
    // Book output formats (EPUB and PDF pages, CBZ metadata) and device sizes.
    bool rightToLeft = false;     // pages are read right to left
    std::int32_t screenDpi = 166; // the reader's resolution (a PDF page's size): the Sony Reader's
    bool writeMetadata = true;    // ComicInfo.xml in a CBZ
    std::string language;         // the book's BCP 47 tag, from the document or --language
    WholeTexts wholeTexts;        // for EPUB, PDF and CBZ books: see bookTexts
    // A --device other than the Sony Reader, whose screen the profiles are made for, was named:
    // comics are fitted whole and book formats show the first page alone as their cover.
    bool madeForDevice = false;
    bool textLayer = true;           // the document's words under a PDF or EPUB book's pictures
    bool ocr = false;                // pages without words of their own get them by OCR
    std::string ocrLanguage = "eng"; // Tesseract's language codes, joined by '+'
    // Comics and manga: reading order, double-page spreads, page order by name.
    SpreadMode spreads = SpreadMode::keep; // what becomes of a page raster wider than tall
    bool naturalOrder = false; // archive and folder pages sorted as a person reads the names
    // Reshaping for reading: columns, blank screens, cuts, running heads, levels, slides.
    ColumnMode columnMode = columnsFixed;
    bool skipBlank = false;
    CutMode cutMode = cutAtHeight;
    bool stripHeaders = false;
    LevelsMode levelsMode = levelsOff;
    std::int32_t levelBlack = 0; // with levelsFixed: the samples that become 0 and 255
    std::int32_t levelWhite = 255;
    float gamma = 1.0f; // above 1 lightens the greys between ink and paper
    bool overlapMarker = false;
    bool fitWhole = false;                       // every source page alone and whole on one screen
    PaletteMode palette = PaletteMode::adaptive; // grey pages' palette
    bool deskew = false; // each page turned (up to 5 degrees) so that its text lines are level
    // Reflow: text blocks re-wrapped to the screen's width at textSize points.
    bool reflow = false;
    float textSize = 10.0f;   // points of the body text at the screen's density
    bool alignJustify = true; // false: lines end ragged
};

// The text sizes --text-size accepts, in points.
inline constexpr float minTextSize = 4.0f;
inline constexpr float maxTextSize = 40.0f;

// The choice lists behind the dialog's list controls, position 0 first.
inline constexpr std::array<const char16_t*, 4> thickenChoices = {u"1", u"2", u"3", u"4"};
inline constexpr std::array<const char16_t*, 8> colorChoices = {
    u"2", u"4", u"8", u"16", u"32", u"64", u"256", u"65536"};
inline constexpr std::array<const char16_t*, 4> rotationChoices = {u"-90", u"0", u"90", u"180"};
inline constexpr std::array<const char16_t*, 4> scaleChoices = {
    u"Fit to width", u"Fit to page", u"Fit to height", u"Fit to 2xheight"};
inline constexpr std::array<const char*, 7> filterChoices = {
    "lanczos", "quadratic", "cubic", "catrom", "mitchell", "sinc", "bessel"};
inline constexpr std::array<const char16_t*, 3> trimParityChoices = {u"Both", u"Even", u"Odd"};

// A named preset: list positions, flags and edit texts in the dialog's terms.
struct Profile
{
    const char16_t* name;
    std::int32_t thickenIndex;
    std::int32_t colorIndex;
    bool grayscale;
    std::int32_t scaleIndex;
    bool stretch;
    std::int32_t rotationIndex;
    bool joinPages;
    bool smartCut;
    bool splitPages;
    bool cropSides;
    const char16_t* overlap;
    bool twoColumn;
    const char16_t* width;
    const char16_t* height;
    // The reshaping options (see ConversionSettings); the defaults keep them all off.
    struct Reading
    {
        ColumnMode columnMode = columnsFixed;
        bool stripHeaders = false;
        CutMode cutMode = cutAtHeight;
        bool skipBlank = false;
        LevelsMode levelsMode = levelsOff;
        bool fitWhole = false;
        bool deskew = false;
        bool wholeOnDevice = false; // fitWhole once a device other than the profiles' own is named
        bool reflow = false;
    } reading{};
};

extern const std::array<Profile, 11> profiles;

// The profile of that name, or null.
const Profile* findProfile(std::u16string_view name);

// Sets the fields a profile covers, as the dialog's controls would after choosing it; the
// Ghostscript and No TOC flags, padding, filter, trims, range, paths and book texts stay.
void applyProfile(ConversionSettings& settings, const Profile& profile);
// The part of applyProfile that sets the reshaping options (Profile::reading).
void applyReadingOptions(ConversionSettings& settings, const Profile& profile);

// The record as the dialog gathers it when it has just opened: "landscape", "lanczos",
// padding 5, trims 0, empty texts and range 0-0.
ConversionSettings defaultSettings();

// The dialog's edit fields: the leading decimal integer or floating-point number of the text
// after leading white space, 0 when there is none.
std::int32_t readEditInt(std::u16string_view text);
float readEditFloat(std::u16string_view text);

// The "%d-%d" page-range scan: both numbers set both pages, one sets firstPage only, none
// changes nothing.
void parsePageRange(std::u16string_view text, std::int32_t& firstPage, std::int32_t& lastPage);
std::u16string formatPageRange(std::int32_t firstPage, std::int32_t lastPage);

// The choice-list values of a list position, and the position of a value (nullopt: not listed).
std::int32_t choiceValue(const char16_t* entry);
std::optional<std::int32_t> findChoice(std::u16string_view entry,
                                       std::span<const char16_t* const> list);

// The output path the dialog proposes for an input: its extension replaced by ".lrf", or ".lrf"
// added when the file name has none.
std::u16string defaultOutputPath(std::u16string_view inputPath);

// The file name of a path without its folder and without its extension.
std::u16string fileTitle(std::u16string_view path);

// The texts EPUB, PDF and CBZ books take: each whole text while its field still holds its start
// (a field changed since, as in the dialog, wins), and no author where the field holds the
// placeholder "Author" for a document that names none.
WholeTexts bookTexts(const ConversionSettings& settings);

// Fills the fields that choosing an input sets from the document: paths, the book texts
// (document title or else the file title, document author or else "Author", the subject as the
// category, no publisher), whole and in the 255-unit fields, and the range 1 to pageCount.
void chooseInputDefaults(ConversionSettings& settings,
                         std::u16string_view inputPath,
                         std::u16string_view documentAuthor,
                         std::u16string_view documentTitle,
                         std::u16string_view documentSubject,
                         std::int32_t pageCount);
