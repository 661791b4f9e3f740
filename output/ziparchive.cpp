#include "output/ziparchive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

// The entry count from which the end record's 16-bit counts no longer say it: minizip writes
// 0xFFFF there from this many on, the value that tells readers to look for the ZIP64 records.
constexpr std::uint64_t zip64Entries = 0xFFFF;

constexpr std::size_t endRecordSize = 22;
constexpr std::size_t zip64RecordSize = 56;
constexpr std::size_t zip64LocatorSize = 20;

std::uint32_t littleEndian32(const unsigned char* p)
{
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

void putLittleEndian(unsigned char*& p, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        *p++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

// minizip 1.1 writes the ZIP64 end records only when the central directory starts beyond 4 GiB,
// so an archive of more entries than the end record counts would read as 65,535 entries or fail
// the readers' tests. Inserts the ZIP64 end record and its locator before the end record, which
// moves up by their 76 bytes; an archive that has them already stays as it is. 0, or the errno
// of the failed call (EIO when the end record is not where minizip puts it).
int addZip64End(const std::string& path, std::uint64_t entries, std::size_t commentLength)
{
    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr) {
        return errno != 0 ? errno : EIO;
    }
    int error = 0;
    const auto fail = [&error](int code) {
        if (error == 0) {
            error = code != 0 ? code : EIO;
        }
    };
    std::vector<unsigned char> tail(zip64LocatorSize + endRecordSize + commentLength);
    off_t size = -1;
    if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0) {
        fail(errno);
    } else if (static_cast<std::uint64_t>(size) < tail.size() ||
               fseeko(file, size - static_cast<off_t>(tail.size()), SEEK_SET) != 0 ||
               std::fread(tail.data(), 1, tail.size(), file) != tail.size()) {
        fail(errno);
    }
    const unsigned char* end = tail.data() + zip64LocatorSize;
    if (error == 0 && littleEndian32(end) != 0x06054b50) {
        fail(EIO);
    }
    if (error == 0 && littleEndian32(tail.data()) != 0x07064b50) {
        const std::uint64_t directorySize = littleEndian32(end + 12);
        const std::uint64_t directoryOffset = littleEndian32(end + 16);
        const off_t endAt = size - static_cast<off_t>(endRecordSize + commentLength);
        std::vector<unsigned char> records(zip64RecordSize + zip64LocatorSize);
        unsigned char* p = records.data();
        putLittleEndian(p, 0x06064b50, 4);
        putLittleEndian(p, zip64RecordSize - 12, 8); // the size of the rest of the record
        putLittleEndian(p, 45, 2);                   // made by and needs version 4.5: ZIP64
        putLittleEndian(p, 45, 2);
        putLittleEndian(p, 0, 4); // this disk, and the one where the directory starts
        putLittleEndian(p, 0, 4);
        putLittleEndian(p, entries, 8); // on this disk, and in all
        putLittleEndian(p, entries, 8);
        putLittleEndian(p, directorySize, 8);
        putLittleEndian(p, directoryOffset, 8);
        putLittleEndian(p, 0x07064b50, 4);
        putLittleEndian(p, 0, 4); // the disk of the ZIP64 end record
        putLittleEndian(p, static_cast<std::uint64_t>(endAt), 8);
        putLittleEndian(p, 1, 4); // disks in all
        records.insert(
            records.end(), end, static_cast<const unsigned char*>(tail.data() + tail.size()));
        if (fseeko(file, endAt, SEEK_SET) != 0 ||
            std::fwrite(records.data(), 1, records.size(), file) != records.size() ||
            std::fflush(file) != 0) {
            fail(errno);
        }
    }
    if (std::fclose(file) != 0) {
        fail(errno);
    }
    return error;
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
    const int entryError = errno;
    const int closed = zipCloseFileInZip(zip);
    if (failure == ZIP_OK && (result != ZIP_OK || closed != ZIP_OK)) {
        failure = result != ZIP_OK ? result : closed;
        error = result != ZIP_OK ? entryError : errno;
    }
    if (result == ZIP_OK && closed == ZIP_OK) {
        ++entryCount;
    }
    if (written != nullptr) {
        *written = result == ZIP_OK && closed == ZIP_OK;
    }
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
    const int result = zipClose(static_cast<zipFile>(handle), comment);
    const int closeError = errno;
    handle = nullptr;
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
    if (entryCount >= zip64Entries) {
        const std::size_t commentLength = comment != nullptr ? std::strlen(comment) : 0;
        if (const int added = addZip64End(file.tempPath(), entryCount, commentLength); added != 0) {
            reportError(u"Cannot write %s: %hs\n",
                        outputPath.c_str(),
                        platform::systemReason(added).c_str());
            return ZIP_ERRNO;
        }
    }
    if (!file.commit()) {
        return reportError(u"Cannot write %s: %hs\n", outputPath.c_str(), file.problem().c_str());
    }
    return 0;
}
