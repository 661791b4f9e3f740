#include "output/zipoutputter.h"

#include <string>
#include <vector>

#include "platform/errorsink.h"

ZipOutputter::ZipOutputter(std::u16string_view path, const OutputOptions& outputOptions)
    : BookOutputter(path), options(outputOptions), file(platform::toUtf8(outputPath))
{
}

std::int32_t ZipOutputter::addPage(const char* name,
                                   const unsigned char* bytes,
                                   std::int32_t byteCount,
                                   std::int32_t /*width*/,
                                   std::int32_t /*height*/,
                                   const char16_t* label)
{
    contents.notePage(++pagesAdded, label);
    // A page that could not be written (a full disk) fails the archive when it is finished, or
    // close() would keep a book with a damaged entry.
    bool written = false;
    const int closed = archive.addEntry(name,
                                        bytes,
                                        byteCount < 0 ? 0u : static_cast<std::size_t>(byteCount),
                                        ZipArchive::Method::deflated,
                                        ZipArchive::Time::zero,
                                        &written);
    if (written) {
        ++pageCount;
    }
    return closed;
}

std::int32_t ZipOutputter::close()
{
    if (!archive.isOpen()) {
        return archive.reportNotOpened(outputPath);
    }
    if (!archive.failed() && pageCount == 0) {
        // An archive without pages is no book: the earlier file stays.
        archive.abandon();
        return reportError(u"Error: No pages were generated!\n");
    }
    if (!options.writeMetadata) {
        return archive.finish("Generated From Tavrin", outputPath);
    }
    if (!archive.failed()) {
        // Last, so that the pages are the same bytes as without it.
        const std::string info = comicInfo();
        archive.addEntry("ComicInfo.xml",
                         info.data(),
                         info.size(),
                         ZipArchive::Method::deflated,
                         ZipArchive::Time::zero);
    }
    // The same texts for the readers that take a CBZ's metadata from its comment (calibre).
    return archive.finish(comicBookInfo().c_str(), outputPath);
}

std::string ZipOutputter::language() const
{
    return options.language.empty() ? "en" : options.language;
}

namespace {

// A ZIP comment's length is 16 bits.
constexpr std::size_t commentBytes = 65'535;
// What each text may take of it, so that four of them leave room for the contents.
constexpr std::size_t textBytes = 12'000;

// Text (UTF-8 without control characters: see cleanText) escaped for a JSON string, at most
// maxBytes of it, cut before the character that would pass them.
std::string jsonEscaped(const std::string& text, std::size_t maxBytes)
{
    std::string json;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        const bool escape = text[i] == '"' || text[i] == '\\';
        if (json.size() + length + (escape ? 1 : 0) > maxBytes) {
            break;
        }
        if (escape) {
            json += '\\';
        }
        json.append(text, i, length);
        i += length;
    }
    return json;
}

} // namespace

std::string ZipOutputter::comicBookInfo() const
{
    std::string info;
    const auto field = [&](const char* name, const std::u16string& text) {
        const std::string value = cleanText(text);
        if (value.find_first_not_of(' ') != std::string::npos) {
            info += std::string(",\"") + name + "\":\"" + jsonEscaped(value, textBytes) + "\"";
        }
    };
    field("title", texts.title);
    field("publisher", texts.publisher);
    field("genre", texts.category);
    info += ",\"language\":\"" + language() + "\"";
    const std::string author = cleanText(texts.author);
    if (author.find_first_not_of(' ') != std::string::npos) {
        info += ",\"credits\":[{\"person\":\"" + jsonEscaped(author, textBytes) +
                "\",\"role\":\"Writer\",\"primary\":true}]";
    }
    std::string json = "{\"appID\":\"Tavrin\",\"ComicBookInfo/1.0\":{" + info.substr(1);
    // The contents as the book's description, one entry a line, as many as the comment holds.
    const std::string closing = "}}";
    const std::vector<ContentsEntry> entries = contents.entries(pagesAdded);
    if (!entries.empty()) {
        std::string lines = "Contents";
        const std::size_t room = commentBytes - json.size() - closing.size() - 16;
        for (const ContentsEntry& entry : entries) {
            // The line break as JSON's escape: a string holds no control character.
            const std::string line = "\\n" +
                                     std::string(2 * static_cast<std::size_t>(entry.level), ' ') +
                                     jsonEscaped(cleanText(entry.title) + " (page " +
                                                     std::to_string(entry.outputPage) + ")",
                                                 commentBytes);
            if (lines.size() + line.size() > room) {
                break;
            }
            lines += line;
        }
        json += ",\"comments\":\"" + lines + "\"";
    }
    return json + closing;
}

std::string ZipOutputter::comicInfo() const
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<ComicInfo xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                      "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n";
    // In the schema's order, which is a sequence; empty texts are left out.
    const auto element = [&](const char* name, const std::u16string& text) {
        const std::string value = xmlText(text);
        if (value.find_first_not_of(' ') != std::string::npos) {
            xml += std::string("  <") + name + ">" + value + "</" + name + ">\n";
        }
    };
    element("Title", texts.title);
    element("Writer", texts.author);
    element("Publisher", texts.publisher);
    element("Genre", texts.category);
    xml += "  <PageCount>" + std::to_string(pagesAdded) + "</PageCount>\n";
    xml += "  <LanguageISO>" + language() + "</LanguageISO>\n";
    if (options.rightToLeft) {
        xml += "  <Manga>YesAndRightToLeft</Manga>\n";
    }
    // A page holds one bookmark: the first entry that starts on it.
    const std::vector<ContentsEntry> entries = contents.entries(pagesAdded);
    std::string pages;
    std::vector<bool> marked(static_cast<std::size_t>(pagesAdded) + 1);
    for (const ContentsEntry& entry : entries) {
        if (marked[static_cast<std::size_t>(entry.outputPage)]) {
            continue;
        }
        marked[static_cast<std::size_t>(entry.outputPage)] = true;
        pages += "    <Page Image=\"" + std::to_string(entry.outputPage - 1) + "\" Bookmark=\"" +
                 xmlText(entry.title) + "\"/>\n";
    }
    if (!pages.empty()) {
        xml += "  <Pages>\n" + pages + "  </Pages>\n";
    }
    return xml + "</ComicInfo>\n";
}
