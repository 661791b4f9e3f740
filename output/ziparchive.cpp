/*
 * Writes a ZIP through minizip to a pending file's temporary name and commits it only if every
 * entry and the closing succeeded. addEntry does not stop at a failure but records the first one,
 * which finish() reports in place of committing. Both finish() and abandon() close the archive and
 * clear handle, so the destructor can call abandon() after either.
 */
#include "output/ziparchive.h"

#include <cerrno>

#include <minizip/zip.h>

#include "platform/errorsink.h"

namespace {

std::string reasonOf(int error, int code)
{
    if (error != 0) {
        return platform::systemReason(error);
    }
    return "the ZIP library failed with code " + std::to_string(code);
}

} // namespace

ZipArchive::ZipArchive(platform::PendingFile& pendingFile) : file(pendingFile)
{
    if (file.ok()) {
        errno = 0;
        handle = zipOpen(file.tempPath().c_str(), APPEND_STATUS_CREATE);
        error = handle == nullptr ? errno : 0;
    }
}

ZipArchive::~ZipArchive()
{
    abandon();
}

int ZipArchive::addEntry(
    const char* name, const void* bytes, std::size_t size, Method method, Time time, bool* written)
{
    auto* zip = static_cast<zipFile>(handle);
    zip_fileinfo info{};
    // DOS dates begin on 1 January 1980. The month stays 0, which is January in minizip.
    if (time == Time::firstDosDay) {
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
    }
    const int zipMethod = method == Method::stored ? 0 : Z_DEFLATED;
    errno = 0;
    // No file information at all for zero times: the bytes minizip has always written for pages.
    int result = zipOpenNewFileInZip(zip,
                                     name,
                                     time == Time::zero ? nullptr : &info,
                                     nullptr,
                                     0,
                                     nullptr,
                                     0,
                                     nullptr,
                                     zipMethod,
                                     zipMethod == 0 ? 0 : Z_DEFAULT_COMPRESSION);
    if (result == ZIP_OK) {
        result = zipWriteInFileInZip(zip, bytes, static_cast<unsigned>(size));
    }
    // Saved now because closing the entry may overwrite errno.
    const int entryError = errno;
    const int closed = zipCloseFileInZip(zip);
    // Only the first failure is kept, with the errno of the step that failed; later ones may just
    // follow from it.
    if (failure == ZIP_OK && (result != ZIP_OK || closed != ZIP_OK)) {
        failure = result != ZIP_OK ? result : closed;
        error = result != ZIP_OK ? entryError : errno;
    }
    if (written != nullptr) {
        *written = result == ZIP_OK && closed == ZIP_OK;
    }
    // The result is that of closing the entry alone; written also covers opening it and storing
    // the bytes.
    return closed;
}

std::int32_t ZipArchive::reportNotOpened(const std::u16string& outputPath) const
{
    const std::string reason = file.ok() ? reasonOf(error, ZIP_ERRNO) : file.problem();
    reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), reason.c_str());
    return ZIP_PARAMERROR;
}

void ZipArchive::abandon()
{
    if (handle != nullptr) {
        zipClose(static_cast<zipFile>(handle), nullptr);
        handle = nullptr;
    }
}

std::int32_t ZipArchive::finish(const char* comment, const std::u16string& outputPath)
{
    errno = 0;
    // Closed even after a failed entry, because zipClose is also what frees the handle.
    const int result = zipClose(static_cast<zipFile>(handle), comment);
    const int closeError = errno;
    handle = nullptr;
    // An entry's failure is reported before one from closing, as it came first.
    if (failure != ZIP_OK) {
        reportError(
            u"Cannot write %s: %hs\n", outputPath.c_str(), reasonOf(error, failure).c_str());
        return failure;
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
