#include "output/zipoutputter.h"

#include <minizip/zip.h>

#include "platform/errorsink.h"

ZipOutputter::ZipOutputter(std::u16string_view path)
    : DocOutputter(path), file(platform::toUtf8(outputPath))
{
    if (file.ok()) {
        zipHandle = zipOpen(file.tempPath().c_str(), APPEND_STATUS_CREATE);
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
    // No file information: minizip then writes zero DOS date and time fields.
    int result = zipOpenNewFileInZip(
        zip, name, nullptr, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION);
    if (result == ZIP_OK) {
        result =
            zipWriteInFileInZip(zip, bytes, byteCount < 0 ? 0u : static_cast<unsigned>(byteCount));
    }
    const int closed = zipCloseFileInZip(zip);
    // A page that could not be written (a full disk) must fail the archive, or close() would
    // finish and keep a book with a damaged entry.
    if (writeFailure == ZIP_OK) {
        writeFailure = result != ZIP_OK ? result : closed;
    }
    return closed;
}

std::int32_t ZipOutputter::close()
{
    auto* zip = static_cast<zipFile>(zipHandle);
    const int result = zipClose(zip, "Generated From Tavrin");
    zipHandle = nullptr;
    if (result == ZIP_PARAMERROR) {
        return result;
    }
    if (result != ZIP_OK || writeFailure != ZIP_OK) {
        reportError(u"Cannot write file %s\n", outputPath.data());
        return result != ZIP_OK ? result : writeFailure;
    }
    if (!file.commit()) {
        return reportError(u"Cannot write file %s\n", outputPath.data());
    }
    return 0;
}
