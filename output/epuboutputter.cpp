/*
 * Writes a fixed-layout EPUB 3 book into a ZIP archive. The constructor adds the entries that must
 * lead the archive, each addPage adds a picture and the XHTML page showing it, and close() adds
 * the package document and two tables of contents, built from what the pages left behind. A page's
 * words have to be set before its addPage, and the contents and texts before close(). A running
 * hash over pictures and texts becomes the book's identifier, so equal content gives an equal
 * identifier.
 */
#include "output/epuboutputter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "output/wordlayer.h"
#include "platform/errorsink.h"

namespace {

// The prime of the 64-bit FNV hash; XOR first and multiply second, as below, is its FNV-1a order.
constexpr std::uint64_t fnvPrime = 0x100000001b3ULL;

// Continues from the state in hash, so only the sequence of bytes counts and not how it is split
// over calls. A size of 0 changes nothing.
void hashBytes(std::uint64_t (&hash)[2], const void* bytes, std::size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < size; ++i) {
        hash[0] = (hash[0] ^ p[i]) * fnvPrime;
        hash[1] = (hash[1] ^ p[i]) * fnvPrime;
        hash[1] ^= hash[1] >> 29; // a second, differently mixed lane: 128 bits for the UUID
    }
}

std::string pageName(std::size_t index, const char* extension)
{
    // The index counts from 0 and the name from 1. Four digits are a minimum: index 0 gives
    // page0001 and index 9999 gives page10000. Even a 20-digit number with ".xhtml" needs 31 bytes
    // with its terminator, so the buffer holds it.
    char name[32];
    std::snprintf(name, sizeof name, "page%04zu.%s", index + 1, extension);
    return name;
}

// A name-based UUID (version 8: our own hash) from the content hash.
std::string uuidOf(const std::uint64_t (&hash)[2])
{
    unsigned char b[16];
    // The highest byte comes first (shift 56 down to 0), which makes the text independent of the
    // machine's byte order.
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<unsigned char>(hash[0] >> (56 - 8 * i));
        b[8 + i] = static_cast<unsigned char>(hash[1] >> (56 - 8 * i));
    }
    // The version takes the high half of byte 6 and the variant the top two bits of byte 8: 0x3C
    // becomes 0x8C and 0xFF becomes 0xBF. The other 122 bits stay hash.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x80);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    std::string out = "urn:uuid:";
    static const char digits[] = "0123456789abcdef";
    for (int i = 0; i < 16; ++i) {
        // Hyphens before these bytes give the usual groups of 8, 4, 4, 4 and 12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += digits[b[i] >> 4];
        out += digits[b[i] & 0x0F];
    }
    return out;
}

// dcterms:modified: SOURCE_DATE_EPOCH, where a reproducible build sets it, else now.
std::string modifiedDate()
{
    std::time_t when = std::time(nullptr);
    if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch != nullptr && *epoch != 0) {
        char* end = nullptr;
        const long long value = std::strtoll(epoch, &end, 10);
        // The whole value has to be a number: "12x" or "-5" leaves the current time in place.
        if (*end == 0 && value >= 0) {
            when = static_cast<std::time_t>(value);
        }
    }
    std::tm utc{};
    // UTC and not local time, because the format ends in a literal Z.
    gmtime_r(&when, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The output file's name without folder and extension: the title of a book that has none.
std::u16string fileTitleOf(std::u16string_view path)
{
    const std::size_t slash = path.find_last_of(u'/');
    std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    // Only the last extension goes: "/out/My.Book.epub" gives "My.Book". A name whose only dot
    // comes first, such as ".epub", is kept whole, as cutting it would leave nothing.
    const std::size_t dot = name.find_last_of(u'.');
    return std::u16string(dot == std::u16string_view::npos || dot == 0 ? name
                                                                       : name.substr(0, dot));
}

// An entry's text for a link: a reader needs one, so an empty title names its page.
std::string linkText(const ContentsEntry& entry)
{
    std::string text = xmlText(entry.title);
    // True for an empty text and for one of spaces only; xmlText has already turned tabs and line
    // breaks into spaces.
    if (text.find_first_not_of(' ') == std::string::npos) {
        text = "Page " + std::to_string(entry.outputPage);
    }
    return text;
}

// The start of an XHTML document in the book's language.
std::string xhtmlHead(const std::string& language)
{
    // The language goes in unescaped, which relies on it being a well-formed tag of letters,
    // digits and hyphens.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE html>\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" "
           "xmlns:epub=\"http://www.idpf.org/2007/ops\" xml:lang=\"" +
           language + "\" lang=\"" + language + "\">\n<head>\n<meta charset=\"UTF-8\"/>\n";
}

// The full-path counts from the archive's root and must match the name under which close() writes
// the package document.
const char containerDocument[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "<rootfiles>\n"
    "<rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "</rootfiles>\n"
    "</container>\n";

} // namespace

EpubOutputter::EpubOutputter(std::u16string_view path, const OutputOptions& outputOptions)
    : BookOutputter(path), options(outputOptions),
      file(platform::toUtf8(outputPath)), contentHash{0xcbf29ce484222325ULL, 0x6c62272e07bb0142ULL}
{
    // Done before any page is written, since each page and the closing documents repeat the
    // language.
    if (options.language.empty()) {
        options.language = "en";
    }
    // The object stays usable after a failed open: writeEntry then does nothing and close()
    // reports the failure.
    if (!archive.isOpen()) {
        return;
    }
    // Readers find the format by this first entry, stored and without an extra field.
    static const char mimetype[] = "application/epub+zip";
    // The - 1 leaves out the terminating null, as the entry must hold exactly the media type.
    writeEntry("mimetype", mimetype, sizeof mimetype - 1, ZipArchive::Method::stored);
    writeEntry("META-INF/container.xml",
               containerDocument,
               sizeof containerDocument - 1,
               ZipArchive::Method::deflated);
}

// Skips the write once the archive is closed to it or has failed, so callers can add entries
// without checking each one; addPage and close() pass the archive's state on.
void EpubOutputter::writeEntry(const std::string& name,
                               const void* bytes,
                               std::size_t size,
                               ZipArchive::Method method)
{
    if (archive.isOpen() && !archive.failed()) {
        // The first day DOS times can hold, so the same book gives the same bytes; zero fields
        // would be the invalid date 1980-00-00 that archive tools show.
        archive.addEntry(name.c_str(), bytes, size, method, ZipArchive::Time::firstDosDay);
    }
}

std::int32_t EpubOutputter::addPage(const char* /*name*/,
                                    const unsigned char* bytes,
                                    std::int32_t byteCount,
                                    std::int32_t width,
                                    std::int32_t height,
                                    const char16_t* label)
{
    // Taken before the page is recorded, so it is the 0-based number of this page. Entry names
    // come from this count and not from the name passed in.
    const std::size_t index = pages.size();
    // A negative count would turn into an enormous size_t, so it is taken as no bytes.
    const std::size_t size = byteCount < 0 ? 0u : static_cast<std::size_t>(byteCount);
    // Pictures are compressed already: stored, they cost no time and barely any size.
    writeEntry("OEBPS/images/" + pageName(index, "png"), bytes, size, ZipArchive::Method::stored);
    const std::string w = std::to_string(width);
    const std::string h = std::to_string(height);
    const std::string number = std::to_string(index + 1);
    // Called for each page, even one without words, because it also empties the pending list.
    const std::string words = textLayer(width, height);
    // Viewport, body and image all take the picture's size, so one CSS pixel is one picture pixel,
    // the unit in which the words are placed. The text style is added only when there is text to
    // style.
    const std::string document =
        xhtmlHead(options.language) + "<title>Page " + number +
        "</title>\n<meta name=\"viewport\" content=\"width=" + w + ", height=" + h +
        "\"/>\n<style>html,body{margin:0;padding:0;width:" + w + "px;height:" + h +
        "px}img{display:block;width:" + w + "px;height:" + h + "px}" +
        (words.empty() ? "" : xhtmlTextStyle) + "</style>\n</head>\n<body>\n<img src=\"../images/" +
        pageName(index, "png") + "\" alt=\"Page " + number + "\" width=\"" + w + "\" height=\"" +
        h + "\"/>\n" + words + "</body>\n</html>\n";
    writeEntry("OEBPS/pages/" + pageName(index, "xhtml"),
               document.data(),
               document.size(),
               ZipArchive::Method::deflated);
    // Only the picture's bytes count: words, labels and contents can differ without changing the
    // identifier.
    hashBytes(contentHash, bytes, size);
    pages.push_back({width, height});
    // After the push_back the size is this page's 1-based number, which is what notePage expects.
    contents.notePage(static_cast<std::int32_t>(pages.size()), label);
    return archive.firstFailure();
}

std::string EpubOutputter::packageDocument(const std::string& identifier) const
{
    std::u16string title = texts.title;
    // EPUB requires a title. The test runs on the cleaned text, so a title made only of control
    // characters also falls back to the file name.
    if (cleanText(title).find_first_not_of(' ') == std::string::npos) {
        title = fileTitleOf(outputPath);
    }
    std::string opf = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\" "
                      "unique-identifier=\"bookid\" xml:lang=\"" +
                      options.language +
                      "\">\n"
                      "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
                      "<dc:identifier id=\"bookid\">" +
                      identifier + "</dc:identifier>\n<dc:title>" + xmlText(title) +
                      "</dc:title>\n<dc:language>" + options.language + "</dc:language>\n";
    // Leaves out an element whose text is blank, since an empty one is not valid here. It appends
    // to opf directly, so the calls below set the order of the elements.
    const auto optional = [&](const char* element, const std::u16string& text) {
        const std::string value = xmlText(text);
        if (value.find_first_not_of(' ') != std::string::npos) {
            opf += std::string("<") + element + ">" + value + "</" + element + ">\n";
        }
    };
    optional("dc:creator", texts.author);
    optional("dc:publisher", texts.publisher);
    optional("dc:subject", texts.category);
    // The pre-paginated layout makes a reader show each page at its viewport size instead of
    // reflowing it. The cover entry is the older EPUB 2 form and names the id that the first
    // picture gets in the manifest loop.
    opf += "<meta property=\"dcterms:modified\">" + modifiedDate() +
           "</meta>\n"
           "<meta property=\"rendition:layout\">pre-paginated</meta>\n"
           "<meta property=\"rendition:orientation\">auto</meta>\n"
           "<meta property=\"rendition:spread\">none</meta>\n"
           "<meta name=\"cover\" content=\"image1\"/>\n"
           "</metadata>\n<manifest>\n"
           "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" "
           "properties=\"nav\"/>\n"
           "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        // The ids image1, page1 and so on are referred to elsewhere: the spine uses the page ids,
        // so both loops must number alike. The first picture is marked as the cover in the EPUB 3
        // way.
        opf += "<item id=\"image" + number + "\" href=\"images/" + pageName(i, "png") +
               "\" media-type=\"image/png\"" + (i == 0 ? " properties=\"cover-image\"" : "") +
               "/>\n<item id=\"page" + number + "\" href=\"pages/" + pageName(i, "xhtml") +
               "\" media-type=\"application/xhtml+xml\"/>\n";
    }
    // The toc attribute names the manifest id of the NCX, which serves EPUB 2 readers; EPUB 3
    // readers find the item marked "nav".
    opf += std::string("</manifest>\n<spine toc=\"ncx\" page-progression-direction=\"") +
           (options.rightToLeft ? "rtl" : "ltr") + "\">\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        opf += "<itemref idref=\"page" + std::to_string(i + 1) + "\"/>\n";
    }
    return opf + "</spine>\n</package>\n";
}

namespace {

// The entries to link: a reader needs at least one, so a book without contents gets its start.
std::vector<ContentsEntry>
linkedEntries(const BookContents& contents, std::int32_t pageCount, const std::u16string& title)
{
    std::vector<ContentsEntry> entries = contents.entries(pageCount);
    if (entries.empty()) {
        // With a blank title linkText turns this entry into "Page 1".
        entries.push_back({title, 0, 1});
    }
    return entries;
}

// Nests the entries (levels already at most one below the one before) as open and close marks
// around each entry's own text: an XHTML list or NCX navigation points.
template <typename Open, typename Close>
void nest(const std::vector<ContentsEntry>& entries, Open open, Close close)
{
    // The level of the entry still open, -1 for none. Levels 0, 1, 1, 0 give open 0, open 1, close
    // 1, open 1, close 1, close 0, open 0, and a last close 0.
    std::int32_t previous = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::int32_t level = entries[i].level;
        // Closes the open entries down to the new one's level. The flag is true just for that
        // level, where the new entry follows as a sibling and the list stays open.
        for (std::int32_t d = previous; d >= level; --d) {
            close(d, d == level);
        }
        // A deeper entry opens a single list, so a jump of two levels would bring more closing
        // marks than opening ones; the levels from BookContents::entries() rule that out.
        open(i, level > previous);
        previous = level;
    }
    for (std::int32_t d = previous; d >= 0; --d) {
        close(d, false);
    }
}

} // namespace

std::string EpubOutputter::navigationDocument() const
{
    const auto entries =
        linkedEntries(contents, static_cast<std::int32_t>(pages.size()), texts.title);
    std::string nav = xhtmlHead(options.language) +
                      "<title>Contents</title>\n</head>\n<body>\n"
                      "<nav epub:type=\"toc\" id=\"toc\">\n<h1>Contents</h1>\n";
    nest(
        entries,
        [&](std::size_t i, bool deeper) {
            // The parent's <li> is still open here, so the nested list lands inside it, as XHTML
            // demands.
            nav += deeper ? "<ol>\n" : "";
            // Output pages count from 1 and pageName from 0; entries() keeps the page at 1 or
            // more, so the subtraction cannot wrap around.
            nav += "<li><a href=\"pages/" +
                   pageName(static_cast<std::size_t>(entries[i].outputPage - 1), "xhtml") + "\">" +
                   linkText(entries[i]) + "</a>";
        },
        [&](std::int32_t, bool sibling) { nav += sibling ? "</li>\n" : "</li>\n</ol>\n"; });
    // The cover is the first page; the text starts on the next (on the cover itself in a book
    // of one page).
    const std::string start = pageName(pages.size() > 1 ? 1 : 0, "xhtml");
    nav += "</nav>\n<nav epub:type=\"landmarks\" id=\"landmarks\" hidden=\"hidden\">\n"
           "<h2>Landmarks</h2>\n<ol>\n"
           "<li><a epub:type=\"cover\" href=\"pages/" +
           pageName(0, "xhtml") +
           "\">Cover</a></li>\n"
           "<li><a epub:type=\"bodymatter\" href=\"pages/" +
           start +
           "\">Start</a></li>\n</ol>\n</nav>\n"
           "<nav epub:type=\"page-list\" id=\"page-list\" hidden=\"hidden\">\n<ol>\n";
    for (std::size_t i = 0; i < pages.size(); ++i) {
        nav += "<li><a href=\"pages/" + pageName(i, "xhtml") + "\">" + std::to_string(i + 1) +
               "</a></li>\n";
    }
    return nav + "</ol>\n</nav>\n</body>\n</html>\n";
}

std::string EpubOutputter::ncxDocument(const std::string& identifier) const
{
    const auto entries =
        linkedEntries(contents, static_cast<std::int32_t>(pages.size()), texts.title);
    // The number of levels and not the deepest level: entries at levels 0 and 1 give 2.
    std::int32_t depth = 1;
    for (const ContentsEntry& entry : entries) {
        depth = std::max(depth, entry.level + 1);
    }
    // The uid has to equal the package's dc:identifier, which is why close() passes the same
    // string to both.
    std::string ncx = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                      "<head>\n<meta name=\"dtb:uid\" content=\"" +
                      identifier + "\"/>\n<meta name=\"dtb:depth\" content=\"" +
                      std::to_string(depth) +
                      "\"/>\n<meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
                      "<meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n</head>\n"
                      "<docTitle><text>" +
                      xmlText(texts.title) + "</text></docTitle>\n<navMap>\n";
    // Points to one page share their play order, which follows the reading order.
    std::map<std::int32_t, std::int32_t> playOrder;
    for (const ContentsEntry& entry : entries) {
        // The size is read before the insertion, and emplace leaves a page that is already present
        // alone: entries on pages 1, 3, 3, 5 get 1, 2, 2, 3.
        playOrder.emplace(entry.outputPage, static_cast<std::int32_t>(playOrder.size()) + 1);
    }
    // Navigation points nest directly without a list around them, so both flags are ignored and
    // each close is one end tag.
    nest(
        entries,
        [&](std::size_t i, bool) {
            const std::string order = std::to_string(playOrder[entries[i].outputPage]);
            ncx += "<navPoint id=\"nav" + std::to_string(i + 1) + "\" playOrder=\"" + order +
                   "\"><navLabel><text>" + linkText(entries[i]) +
                   "</text></navLabel><content src=\"pages/" +
                   pageName(static_cast<std::size_t>(entries[i].outputPage - 1), "xhtml") +
                   "\"/>\n";
        },
        [&](std::int32_t, bool) { ncx += "</navPoint>\n"; });
    return ncx + "</navMap>\n</ncx>\n";
}

std::int32_t EpubOutputter::close()
{
    if (!archive.isOpen()) {
        return archive.reportNotOpened(outputPath);
    }
    // Tested only while the archive is sound, so an earlier write failure is not hidden behind
    // this message; a failed archive runs on to finish() for its result.
    if (!archive.failed() && pages.empty()) {
        archive.abandon();
        return reportError(u"Error: No pages were generated!\n");
    }
    for (const std::u16string* text :
         {&texts.author, &texts.title, &texts.category, &texts.publisher}) {
        // The texts are hashed as given, before the title falls back to the file name, so renaming
        // the output does not change the identifier.
        hashBytes(contentHash, text->data(), text->size() * sizeof(char16_t));
        hashBytes(contentHash, "", 1); // keeps "ab" + "" apart from "a" + "b"
    }
    // Only now are all pictures and texts in the hash; taken earlier, the identifier would miss
    // some of them.
    const std::string identifier = uuidOf(contentHash);
    const std::string opf = packageDocument(identifier);
    const std::string nav = navigationDocument();
    const std::string ncx = ncxDocument(identifier);
    writeEntry("OEBPS/content.opf", opf.data(), opf.size(), ZipArchive::Method::deflated);
    writeEntry("OEBPS/nav.xhtml", nav.data(), nav.size(), ZipArchive::Method::deflated);
    writeEntry("OEBPS/toc.ncx", ncx.data(), ncx.size(), ZipArchive::Method::deflated);
    return archive.finish(nullptr, outputPath);
}

void EpubOutputter::setPageWords(std::vector<PlacedWord> words)
{
    // Replaces words set before and not yet used; they do not add up.
    pageWords = std::move(words);
}

// The next page's words as a block of spans over its picture; empty (and the page as it always
// was) without words.
std::string EpubOutputter::textLayer(std::int32_t width, std::int32_t height)
{
    const std::vector<PlacedWord> words = std::move(pageWords);
    // A moved-from vector is valid but its content is unspecified; clearing it keeps these words
    // off the next page.
    pageWords.clear();
    const std::string spans = xhtmlTextSpans(words, width, height);
    // The empty result is also how addPage knows to leave out the text style.
    return spans.empty() ? spans : "<div>" + spans + "</div>\n";
}
