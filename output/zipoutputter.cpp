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
    if (options.writeMetadata && !archive.failed()) {
        // Last, so that the pages are the same bytes as without it.
        const std::string info = comicInfo();
        archive.addEntry("ComicInfo.xml",
                         info.data(),
                         info.size(),
                         ZipArchive::Method::deflated,
                         ZipArchive::Time::zero);
    }
    return archive.finish("Generated From Tavrin", outputPath);
}

std::string ZipOutputter::language() const
{
    return options.language.empty() ? "en" : options.language;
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
