#include "output/zipoutputter.h"

#include <cerrno>
#include <string>
#include <vector>

#include <minizip/zip.h>

#include "platform/errorsink.h"

namespace {

// minizip reports a failed write as its own code and leaves the cause in errno.
std::string reasonOf(int error, int code)
{
    if (error != 0) {
        return platform::systemReason(error);
    }
    return "the ZIP library failed with code " + std::to_string(code);
}

} // namespace

ZipOutputter::ZipOutputter(std::u16string_view path, const OutputOptions& outputOptions)
    : BookOutputter(path), options(outputOptions), file(platform::toUtf8(outputPath))
{
    if (file.ok()) {
        errno = 0;
        zipHandle = zipOpen(file.tempPath().c_str(), APPEND_STATUS_CREATE);
        writeError = zipHandle == nullptr ? errno : 0;
    }
}

ZipOutputter::~ZipOutputter()
{
    // An archive that was never closed is unfinished: release the handle and let the pending
    // file remove the temporary copy, so nothing partial is left behind.
    if (zipHandle != nullptr) {
        zipClose(static_cast<zipFile>(zipHandle), nullptr);
    }
}

std::int32_t ZipOutputter::addPage(const char* name,
                                   const unsigned char* bytes,
                                   std::int32_t byteCount,
                                   std::int32_t /*width*/,
                                   std::int32_t /*height*/,
                                   const char16_t* label)
{
    contents.notePage(++pagesAdded, label);
    auto* zip = static_cast<zipFile>(zipHandle);
    errno = 0;
    // No file information: minizip then writes zero DOS date and time fields.
    int result = zipOpenNewFileInZip(
        zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (result == ZIP_OK) {
        result =
            zipWriteInFileInZip(zip, bytes, byteCount < 0 ? 0u : static_cast<unsigned>(byteCount));
    }
    const int error = errno;
    const int closed = zipCloseFileInZip(zip);
    // A page that could not be written (a full disk) must fail the archive, or close() would
    // finish and keep a book with a damaged entry.
    if (writeFailure == ZIP_OK) {
        writeFailure = result != ZIP_OK ? result : closed;
        writeError = result != ZIP_OK ? error : errno;
    }
    if (result == ZIP_OK && closed == ZIP_OK) {
        ++pageCount;
    }
    return closed;
}

std::int32_t ZipOutputter::close()
{
    auto* zip = static_cast<zipFile>(zipHandle);
    zipHandle = nullptr;
    if (zip == nullptr) {
        const std::string reason = file.ok() ? reasonOf(writeError, ZIP_ERRNO) : file.problem();
        reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), reason.c_str());
        return ZIP_PARAMERROR;
    }
    if (writeFailure == ZIP_OK && pageCount == 0) {
        // An archive without pages is no book: the earlier file stays.
        zipClose(zip, nullptr);
        return reportError(u"Error: No pages were generated!\n");
    }
    if (options.writeMetadata && writeFailure == ZIP_OK) {
        // Last, so that the pages are the same bytes as without it.
        const std::string info = comicInfo();
        errno = 0;
        int result = zipOpenNewFileInZip(zip,
                                         "ComicInfo.xml",
                                         nullptr,
                                         nullptr,
                                         0,
                                         nullptr,
                                         0,
                                         nullptr,
                                         Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION);
        if (result == ZIP_OK) {
            result = zipWriteInFileInZip(zip, info.data(), static_cast<unsigned>(info.size()));
        }
        const int error = errno;
        const int closed = zipCloseFileInZip(zip);
        if (result != ZIP_OK || closed != ZIP_OK) {
            writeFailure = result != ZIP_OK ? result : closed;
            writeError = result != ZIP_OK ? error : errno;
        }
    }
    errno = 0;
    const int result = zipClose(zip, "Generated From Tavrin");
    const int closeError = errno;
    if (writeFailure != ZIP_OK) {
        reportError(u"Cannot write %s: %hs\n",
                    outputPath.c_str(),
                    reasonOf(writeError, writeFailure).c_str());
        return writeFailure;
    }
    if (result != ZIP_OK) {
        reportError(
            u"Cannot write %s: %hs\n", outputPath.c_str(), reasonOf(closeError, result).c_str());
        return result;
    }
    if (!file.commit()) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), file.problem().c_str());
    }
    return 0;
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
