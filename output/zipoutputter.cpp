#include "output/zipoutputter.h"

#include <cerrno>
#include <string>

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

ZipOutputter::ZipOutputter(std::u16string_view path)
    : DocOutputter(path), file(platform::toUtf8(outputPath))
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
                                   const char16_t* /*label*/)
{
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
