#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pendingfile.h"

// A ZIP container written by minizip into a pending file's temporary copy, for the outputters
// whose books are archives (CBZ, EPUB). It keeps the first failure with the system's reason, so
// a full disk during any entry fails the book once, with that reason, when it is finished.
class ZipArchive
{
public:
    enum class Method
    {
        stored,
        deflated,
    };
    enum class Time
    {
        zero,        // zero DOS date and time fields, as the CBZ pages always had
        firstDosDay, // 1980-01-01 00:00: a valid date, still the same for every book
    };

    // Opens the archive on the file's temporary copy when the file could be prepared.
    explicit ZipArchive(platform::PendingFile& file);
    // An archive never finished is closed here; the pending file then removes its copy.
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    bool isOpen() const { return handle != nullptr; }
    bool failed() const { return failure != 0; }
    int firstFailure() const { return failure; } // minizip's code; 0 while all went well

    // Writes one entry. A failure is kept for finish() unless an earlier one was. Returns
    // minizip's code of closing the entry; written tells whether every call succeeded.
    int addEntry(const char* name,
                 const void* bytes,
                 std::size_t size,
                 Method method,
                 Time time,
                 bool* written = nullptr);
    // Reports, with the reason, that the archive could not be made; the code to return.
    std::int32_t reportNotOpened(const std::u16string& outputPath) const;
    // Closes the archive without keeping it (the book failed for a reason already given).
    void abandon();
    // Closes the archive with its comment and renames the copy over the output: 0, or the first
    // failure reported as "Cannot write PATH: reason" and its code. An archive of 65,535 entries
    // or more gets the ZIP64 end records that count them.
    std::int32_t finish(const char* comment, const std::u16string& outputPath);

private:
    platform::PendingFile& file;
    void* handle = nullptr;       // minizip's zipFile
    std::uint64_t entryCount = 0; // entries written whole
    int failure = 0;              // the first failed minizip call
    int error = 0;                // errno right after that call: the system's reason
};
