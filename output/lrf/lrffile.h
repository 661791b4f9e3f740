#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output/lrf/lrfobject.h"

// Writes the book to path: the 84-byte header, the zlib-compressed Info block, the thumbnail, the
// objects from a 16-byte boundary and the object index from the next one. The file is made under
// a temporary name and renamed over path only when complete. Sets each object's offset and size.
// 0 on success; -1 after reporting why the file could not be written (nothing is left at path,
// and an earlier file there is kept).
std::int32_t writeLrfFile(std::u16string_view path,
                          LrfObjectList& objects,
                          const LrfBlock& infoBlock,
                          const LrfBlock& thumbnailBlock);

// The Info block: FF FE and the book information XML in UTF-16LE. The texts are escaped as XML
// content needs, and characters XML cannot carry become U+FFFD, so readers parse what was given.
LrfBlock makeInfoBlock(std::u16string_view title,
                       std::u16string_view author,
                       std::u16string_view bookId,
                       std::u16string_view publisher,
                       std::u16string_view category,
                       std::u16string_view creationDate,
                       std::int32_t pageCount);

// "TAVRIN0" and the current time in seconds since 1970 as 8 lower-case hexadecimal digits. The
// time is SOURCE_DATE_EPOCH's when that holds a number of seconds.
std::u16string makeBookId();
// The local date as " YYYY-MM-DD ", a space on either side; SOURCE_DATE_EPOCH's date in UTC
// when that is set.
std::u16string makeCreationDate();
