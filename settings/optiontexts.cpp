/*
 * Holds the help wording of the options in one table, so that the dialog and the command line
 * describe them alike. An entry has a shared text and two endings, one for each place. dialogText
 * and commandLineText put the fitting ending behind the shared text, optionText gives the shared
 * text alone, and optionTexts gives the table itself. Lookup is by position: a topic's value is
 * its index, and a check at compile time holds the table to that order. A second check keeps line
 * breaks out of what the command line prints. The table is constant; the joined command-line
 * strings are made on first use.
 */
#include "settings/optiontexts.h"

#include <array>
#include <cstddef>

namespace {

// Worded for a tooltip and a help line alike: they describe, they do not say "check this". The
// command-line-only entries keep the help's imperative.
constexpr std::array texts = {
    OptionText{OptionTopic::overlap,
               "overlap",
               "Percentage of the page that is shown again on the next page when an image is "
               "split across pages",
               "",
               ", as a fraction from 0 up to (not including) 1: 0.1 repeats a tenth"},
    OptionText{
        OptionTopic::ghostscript, "ghostscript", "Uses Ghostscript to process pdf files", "", ""},
    OptionText{OptionTopic::noToc,
               "no-toc",
               "Generates no table of contents. Otherwise a table of contents is generated for "
               "pdf files that have one",
               "",
               ""},
    OptionText{OptionTopic::padding,
               "padding",
               "Number of pixels to pad when joining images on a page",
               "",
               " (0 to 10000)"},
    OptionText{OptionTopic::joinPages,
               "join",
               "Joins several images on a single page, padding them by the specified number of "
               "pixels",
               "",
               ""},
    OptionText{OptionTopic::smartCut,
               "smart-cut",
               "Avoids annoying splits at the edge of a page: the nearest all-white line is found "
               "and the image is cut there",
               "",
               ""},
    OptionText{OptionTopic::splitPages,
               "split",
               "Cuts images up across several pages if necessary",
               "",
               ""},
    OptionText{OptionTopic::cropSides, "crop-sides", "Trims the white area at the sides", "", ""},
    OptionText{OptionTopic::twoColumn,
               "two-column",
               "The document is split into two columns and each column is processed "
               "independently",
               "",
               ""},
    OptionText{OptionTopic::stretch,
               "stretch",
               "Stretches the final image to fill the page. This is done at the end (after "
               "joining images onto a page)",
               "",
               ""},
    OptionText{OptionTopic::grayscale,
               "grayscale",
               "Converts to grayscale using the specified number of colors. Otherwise RGB colors "
               "are used",
               "",
               ""},
    OptionText{OptionTopic::width,
               "width",
               "Width of the output pages generated. Do not change it from the default for "
               "generating lrf files",
               "",
               " (1 to 10000)"},
    OptionText{OptionTopic::height,
               "height",
               "Height of the output pages generated. Do not change it from the default for "
               "generating lrf files",
               "",
               " (1 to 10000)"},
    OptionText{OptionTopic::thicken,
               "thicken",
               "Thickens edges (using an erosion filter) and improves the visibility of lines",
               "",
               "; 1 does not thicken"},
    OptionText{OptionTopic::colors,
               "colors",
               "Number of colors to reduce the output image to. Uses the grayscale setting to "
               "convert the image to grayscale first if needed. 65536 keeps true colour",
               "",
               ""},
    OptionText{OptionTopic::scale,
               "scale",
               "Specifies how to fit the original image to the screen (portrait or landscape)",
               ".\n'Fit to width' fits the image to the width of the screen.\n"
               "'Fit to height' fits the image to the height of the screen. If the resulting "
               "width is too large, the image is squashed.\n"
               "'Fit to page' fits the image to the screen considering both width and height.\n"
               "'Fit to 2xheight' fits the image to twice the height of the screen.",
               ": 'width' fits the image to the width of the screen, 'height' to its height (a "
               "too wide result is squashed), 'page' considers both width and height, "
               "'2xheight' fits to twice the height"},
    OptionText{OptionTopic::rotation,
               "rotation",
               "Rotates the final page by the specified amount (using the page width and height "
               "as reference). Use -90 for landscape and 90 for inverted landscape",
               "",
               ""},
    OptionText{OptionTopic::filter,
               "filter",
               "Specifies the resizing filter to use. Reasonable values are lanczos, catrom and "
               "mitchell",
               "",
               ""},
    OptionText{OptionTopic::input,
               "", // the input is no option but the argument
               "Tavrin reads pdf, ps, eps, djvu, djv, cbz, zip, cbr, rar, cb7, 7z, cbt and tar "
               "files and folders of pictures, and uses the file extension to process each "
               "accordingly",
               "",
               ""},
    OptionText{OptionTopic::output,
               "output",
               "The book file; its final extension, in any case, chooses the format: .lrf, .cbz, "
               ".zip, .epub or .pdf",
               "",
               ". Only with a single input; without it each book is written next to its input "
               "with the extension .lrf"},
    OptionText{OptionTopic::pages,
               "pages",
               "Specifies the range of pages 'firstpage-lastpage' to process",
               "",
               ". A single number starts there and goes to the last page; a range that ends "
               "beyond the document ends at its last page, with a note"},
    OptionText{OptionTopic::profile,
               "profile",
               "Preset of options for a kind of document and a way of reading it. 'paper' reads "
               "two-column papers column by column where a page has a gutter, leaves out running "
               "heads, page numbers and blank screens and cuts between lines; 'book' does the same "
               "in one column; 'slides' puts every page whole on one screen, turned when that "
               "shows it larger; 'scan' makes the paper of scans white and leaves out blank "
               "screens",
               "; Reset sets its options again",
               ", applied before every other option (see --list-profiles); default landscape"},
    OptionText{OptionTopic::device,
               "device",
               "Makes the pages for this e-reader's screen: its width, height and density, and "
               "colour for a colour screen",
               ". Editing Width or Height by hand makes it Custom",
               " (see --list-devices). Applied after --profile and before every other option, so "
               "--width, --height, --colors and --grayscale still win"},
    OptionText{OptionTopic::listDevices,
               "list-devices",
               "List the e-reader screens --device knows",
               "",
               ""},
    OptionText{
        OptionTopic::rightToLeft,
        "right-to-left",
        "Reads pages right to left, as manga are: the right column comes first in two-column "
        "mode and the right half first when a spread is split; an EPUB turns its pages "
        "that way and a CBZ says so in its ComicInfo.xml",
        "",
        ""},
    OptionText{OptionTopic::noMetadata,
               "no-metadata",
               "A CBZ or ZIP keeps the book information (title, author, contents) in a "
               "ComicInfo.xml; its pages are the same either way",
               "",
               ". This option leaves it out"},
    OptionText{OptionTopic::noTextLayer,
               "no-text-layer",
               "A PDF or EPUB book keeps the document's own words (a PDF's text, a DjVu's hidden "
               "text) under its pictures, where the pictures show them, so that a reader can "
               "search, select and look them up",
               "",
               ". This option writes pictures only"},
    OptionText{OptionTopic::ocr,
               "ocr",
               "Pages that bring no words of their own (scans, pictures) get them by optical "
               "character recognition with Tesseract, for the text layer of a PDF or EPUB book; "
               "slow, so off unless asked",
               "",
               ""},
    OptionText{OptionTopic::ocrLanguage,
               "ocr-language",
               "The language of the text that OCR reads, as Tesseract's codes (eng, deu, "
               "deu+eng); it must be installed (tesseract-ocr-LANG)",
               "; the list holds the installed ones",
               "; default eng"},
    OptionText{OptionTopic::format,
               "", // the command line takes the format from the output's extension
               "The format of the book: choosing one sets the extension of the Output file, and "
               "an Output file with another extension chooses its format",
               "",
               ""},
    OptionText{OptionTopic::trim,
               "trim",
               "Margins in percent cut off the left, right, top and bottom of every page",
               "",
               ""},
    OptionText{OptionTopic::trimEven,
               "trim-even",
               "Margins in percent cut off even-numbered pages only",
               "",
               ""},
    OptionText{OptionTopic::trimOdd,
               "trim-odd",
               "Margins in percent cut off odd-numbered pages only",
               "",
               ""},
    OptionText{OptionTopic::oneColumn,
               "one-column",
               "Each page is processed whole (the opposite of --two-column)",
               "",
               ""},
    OptionText{OptionTopic::noSplit,
               "no-split",
               "An image that does not fit starts on the next page",
               "",
               ""},
    OptionText{OptionTopic::noJoin, "no-join", "Every image starts on a page of its own", "", ""},
    OptionText{
        OptionTopic::noSmartCut, "no-smart-cut", "Cut images exactly at the page end", "", ""},
    OptionText{
        OptionTopic::noCropSides, "no-crop-sides", "Keeps the whitespace at the sides", "", ""},
    OptionText{OptionTopic::jobs,
               "jobs",
               "Workers that render and fit pages at once (1 to 256; default: one per core). The "
               "book is the same for any number; 1 renders on one thread",
               "",
               ""},
    OptionText{OptionTopic::color,
               "color",
               "Keep the colours of the document (the opposite of --grayscale)",
               "",
               ""},
    OptionText{
        OptionTopic::noStretch, "no-stretch", "Keeps the proportions of the final image", "", ""},
    OptionText{OptionTopic::title,
               "title",
               "Book title; default: the document's title, else its file name",
               "",
               ""},
    OptionText{
        OptionTopic::author,
        "author",
        "Book author; default: the document's author, else none (an LRF book says \"Author\")",
        "",
        ""},
    OptionText{OptionTopic::category,
               "category",
               "Book category; default: the document's subject",
               "",
               ""},
    OptionText{OptionTopic::publisher, "publisher", "Book publisher; default: none", "", ""},
    OptionText{OptionTopic::language,
               "language",
               "Language of an EPUB, PDF or CBZ book, as a BCP 47 tag such as en, de or pt-BR; "
               "default: the PDF's own, else en",
               "",
               ""},
    OptionText{OptionTopic::info,
               "info",
               "Print each input's page count, title, author, subject and table of contents "
               "without converting",
               "",
               ""},
    OptionText{OptionTopic::showSettings,
               "show-settings",
               "Print the settings each input would be converted with, without converting",
               "",
               ""},
    OptionText{
        OptionTopic::quiet,
        "quiet",
        "Print nothing when all goes well: no progress or notes, only errors and, when an input "
        "failed, the batch's summary",
        "",
        ""},
    OptionText{OptionTopic::listProfiles,
               "list-profiles",
               "List the profiles and the options each one sets",
               "",
               ""},
    OptionText{OptionTopic::version, "version", "Print the version", "", ""},
    OptionText{OptionTopic::help, "help", "Print this help", "", ""},
    OptionText{OptionTopic::spreads,
               "spreads",
               "What becomes of a page wider than tall: 'keep' leaves it, 'split' makes its two "
               "halves pages of their own in reading order, 'rotate' turns it to portrait "
               "(counter-clockwise with a rotation of -90, else clockwise)",
               "",
               "; default keep"},
    OptionText{OptionTopic::naturalOrder,
               "natural-order",
               "Sorts the pictures of an archive or folder as a person reads their names: case "
               "ignored, numbers by value (p1, p2, p10); otherwise by the bytes of the names",
               "",
               ""},
    OptionText{OptionTopic::columns,
               "columns",
               "How a page is read: whole, as two halves, or 'auto': split at the white gutters "
               "between the columns of text a page has (up to four), with full-width titles, "
               "abstracts and figures above, between or below them kept whole, and tables whole",
               "",
               "; 'one' is --one-column, 'two' --two-column"},
    OptionText{OptionTopic::stripHeaders,
               "strip-headers",
               "Leaves out running heads and page numbers: a page's first or last line, set "
               "apart from the text by white, that recurs at the same place on most of the pages "
               "around it",
               "",
               ""},
    OptionText{OptionTopic::keepHeaders,
               "keep-headers",
               "Keeps running heads and page numbers (the opposite of --strip-headers)",
               "",
               ""},
    OptionText{OptionTopic::cut,
               "cut",
               "Where smart cut ends a page that has no white row near its end: at the page "
               "height, or at the row with the least ink (between two lines of code beside a "
               "figure)",
               "",
               ""},
    OptionText{OptionTopic::skipBlank,
               "skip-blank",
               "Leaves out blank screens: pages without ink, and the white below a piece's last "
               "ink",
               "",
               ""},
    OptionText{OptionTopic::keepBlank,
               "keep-blank",
               "Keeps blank screens (the opposite of --skip-blank)",
               "",
               ""},
    OptionText{OptionTopic::levels,
               "levels",
               "Stretches each page's greys before thickening: 'auto' makes its paper white and "
               "its ink black from its own histogram (for scans of grey paper); fixed levels map "
               "a black and a white sample (0 to 255, black below white) to black and white. "
               "Colour pages change in brightness only",
               ".\n'manual' takes the two samples from the Black and White fields.",
               ". BLACK,WHITE gives the two samples"},
    OptionText{OptionTopic::gamma,
               "gamma",
               "Bends the greys between ink and paper (0.3 to 3): above 1 lightens them, below 1 "
               "darkens them; default 1",
               "",
               ""},
    OptionText{OptionTopic::overlapMarker,
               "overlap-marker",
               "Draws a thin dotted grey rule where the part repeated from the previous page ends",
               " (see Overlap%)",
               " (see --overlap)"},
    OptionText{OptionTopic::noOverlapMarker, "no-overlap-marker", "Draws no overlap rule", "", ""},
    OptionText{OptionTopic::fit,
               "fit",
               "Puts every source page alone and whole on one screen, turned a quarter when that "
               "shows it larger, never joined or split (for slides)",
               "",
               ": 'whole' does so; 'scale' reshapes pages by --scale (default)"},
    OptionText{OptionTopic::reflow,
               "reflow",
               "Re-wraps the text of each page into lines of the screen's width, at the text "
               "size asked for; figures, tables, code and formulas stay pictures, fitted to the "
               "width",
               " (see Text size and Align)",
               ""},
    OptionText{OptionTopic::noReflow,
               "no-reflow",
               "Keeps each page's lines as they are printed (the opposite of --reflow)",
               "",
               ""},
    OptionText{OptionTopic::textSize,
               "text-size",
               "With reflow, the size of the body text on the screen, in points at the screen's "
               "density (4 to 40)",
               "",
               "; default 10"},
    OptionText{OptionTopic::align,
               "align",
               "With reflow, how lines end: justify (at the right margin) or left (ragged)",
               "",
               "; default justify"},
    OptionText{OptionTopic::verbose,
               "verbose",
               "Also print the rendering libraries' warnings about the document (hidden by "
               "default)",
               "",
               ""},
    OptionText{OptionTopic::palette,
               "palette",
               "How grey pages are reduced to their colors: 'eink' to e-ink's 16 grey levels "
               "(fewer colors: evenly spread among them), each page's paper white and its ink "
               "black, without dither; 'adaptive' to a palette made for each page. A grey "
               "--device other than the Sony Reader sets 'eink' and 16 colors",
               "",
               ""},
    OptionText{OptionTopic::deskew,
               "deskew",
               "Turns each page (by up to 5 degrees) so that its text lines are level, before the "
               "trims; white fills the corners. A page turned further is left as it is",
               "",
               ""},
    OptionText{OptionTopic::noDeskew,
               "no-deskew",
               "Leaves pages at the angle they come in (the opposite of --deskew)",
               "",
               ""},
};

// Compares each entry's topic with the entry's own index: overlap must have the value 0,
// ghostscript 1, noToc 2 and so on down to noDeskew at the end. An entry inserted in the middle
// therefore needs its enumerator at the same place in OptionTopic, or the entries from there on
// sit one position away from their values.
constexpr bool inTopicOrder()
{
    // The whole table is walked because a mismatch can be local: two neighbours exchanged leave
    // the entries before and after them in their right places, so neither the size nor the first
    // and last entry would show it.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // This is the same cast that entry and commandLineText make, so the check tests the very
        // number the lookups use. With ghostscript and noToc exchanged, i = 1 meets the value 2
        // and the walk ends there.
        if (static_cast<std::size_t>(texts[i].topic) != i) {
            // The answer says that some entry is out of place, not which one; after an edit, the
            // first topic that differs from its index is the place to look.
            return false;
        }
    }
    // Reached only when topic i stood at index i throughout. That also rules out duplicates, since
    // two entries with the same topic cannot both match their index.
    return true;
}
// Evaluated while compiling, so a table out of order stops the build instead of showing one
// option's help under another option's name. This needs the table to stay constexpr: a field that
// has to be built at run time could not be checked here.
static_assert(inTopicOrder(), "optionText looks a topic up by its position");

// The help wraps words and the manual page takes the text as one roff paragraph: a line break
// there would start a roff request.
constexpr bool commandLinePartsAreOneLine()
{
    // Position does not matter for this rule, so the entries are walked without an index. The
    // dialog part is not examined, because line breaks are allowed there: the scale and levels
    // entries have them.
    for (const OptionText& entry : texts) {
        // The shared text is tested along with the ending because commandLineText joins the two,
        // and a break in either would come through. An empty ending holds no break and passes. The
        // scale entry shows the effect: its dialog ending starts a new line for each fit, while
        // its command-line ending names the same fits in one run of text after a colon.
        if (entry.text.find('\n') != std::string_view::npos ||
            entry.commandLine.find('\n') != std::string_view::npos) {
            // Wording spread over several source lines does not end up here: adjacent string
            // literals are joined without anything between them, so only a break written inside a
            // literal counts. For the same reason the space between two words has to stand inside
            // one of the pieces.
            return false;
        }
    }
    // Only line feeds are looked for. A true result means that the joined text is a single line,
    // not that it is short.
    return true;
}
// Wording that needs a list or a second line belongs in the dialog ending, with a one-line
// counterpart for the command line. The levels entry does this: the dialog's new line speaks of
// its Black and White fields, the command line's ending of BLACK,WHITE.
static_assert(commandLinePartsAreOneLine(), "only the dialog's part may break lines");

// The step from a topic to its row that optionText and dialogText share. It gives a reference into
// the constant table, so nothing is copied and the reference holds for the whole run.
const OptionText& entry(OptionTopic topic)
{
    // For padding the value is 3, which picks the fourth entry without a search. The index is not
    // checked at run time and there is no answer for an unknown topic, so the argument must be an
    // enumerator that has an entry; a new enumerator needs its row in the table before it is
    // passed here.
    return texts[static_cast<std::size_t>(topic)];
}

} // namespace

// For callers that go through the options instead of asking for one. The order is that of
// OptionTopic, not alphabetical. The option names carry no leading dashes, and two entries, input
// and format, have an empty name, which a caller that builds a list of options from the table has
// to expect.
std::span<const OptionText> optionTexts()
{
    // The array converts to a span, a pointer and a length, without copying an entry. The table
    // has static storage, so a caller may keep the span, and it can read the entries but not
    // change them. The parts come unjoined.
    return texts;
}

// Gives the wording both places share. Limits, defaults and hints that stand in an ending are
// absent: for padding the result stops at "images on a page", without the " (0 to 10000)" that
// commandLineText adds.
std::string_view optionText(OptionTopic topic)
{
    // The view refers to a string literal of the table, so it stays valid after the call. An
    // ending could not simply be added here: the joined text would be a temporary string, and a
    // view of it would dangle once the function returns.
    return entry(topic).text;
}

// Builds the dialog's wording at each call and gives the caller a string of its own. Where the
// dialog ending is empty, the result equals optionText. The result can hold line breaks: for
// scale, the first sentence is followed by four lines, one for each fit.
std::string dialogText(OptionTopic topic)
{
    // Looked up once and held by reference, so both parts come from the same entry and the entry
    // itself is not copied.
    const OptionText& found = entry(topic);
    // Nothing is put between the parts, so an ending has to bring its own space or punctuation:
    // reflow's begins with " (see", device's with ". Editing", profile's with "; Reset". The
    // shared texts end without a full stop to leave room for this. Both parts become std::string
    // first because + does not join two string views.
    return std::string(found.text) + std::string(found.dialog);
}

// Gives the command line's wording as a null-terminated string that the caller must not free. The
// pointer may be kept, since the strings behind it are constant and last until static objects are
// destroyed at exit. Unlike dialogText, which joins at each call, this joins the wording of all
// topics on the first call, and later calls only pick one.
const char* commandLineText(OptionTopic topic)
{
    // Joined on first use; a local static is made once even when threads race to it.
    static const std::array<std::string, texts.size()> joined = [] {
        // Starts as one empty string for each table entry; the size follows texts, so a new entry
        // needs no change here. The lambda captures nothing, as texts lies at namespace scope.
        // Should an allocation fail, the exception leaves the function, joined counts as not yet
        // made, and the next call starts over.
        std::array<std::string, texts.size()> made;
        // The strings are stored by index but fetched by topic. The two agree only because of the
        // order inTopicOrder checks: string i belongs to the topic with the value i.
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // For thicken, the text ends in "visibility of lines" and the ending is "; 1 does not
            // thicken", which gives "visibility of lines; 1 does not thicken". With an empty
            // ending the string is a plain copy of the text. An ending that began with a letter
            // would run into the last word.
            made[i] = std::string(texts[i].text) + std::string(texts[i].commandLine);
        }
        // The strings pass to joined by a move or are built in place. From then on joined is
        // const, so no later change can make a pointer already given out stale.
        return made;
    }();
    // The pointer leads into joined, not into a temporary, and c_str supplies the terminating null
    // that a string view does not promise. As in entry, the index is not checked, so the topic
    // must have a row in the table.
    return joined[static_cast<std::size_t>(topic)].c_str();
}
