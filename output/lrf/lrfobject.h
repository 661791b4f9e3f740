#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// The in-memory form of an LRF book's objects and their byte encoding. Every multi-byte number
// of the format is little-endian.

// A length-prefixed byte block: streams, the Info block and the thumbnail. The length is the
// byte count of bytes.
struct LrfBlock
{
    std::vector<unsigned char> bytes;
};

// Thrown when a block of the book cannot be allocated; carries the byte count that was asked
// for, so that the outputter can name it before it gives the book up.
struct LrfOutOfMemory : std::bad_alloc
{
    explicit LrfOutOfMemory(std::size_t requested) : bytes(requested) {}
    const char* what() const noexcept override { return "LRF block allocation failed"; }
    std::size_t bytes;
};

// A block holding a copy of count bytes (count 0 gives an empty block). Throws LrfOutOfMemory.
LrfBlock makeBlock(const unsigned char* data, std::size_t count);

// One tag: the code in the file is 0xF500 + code, followed by the payload without any length; a
// reader knows the payload length from the code.
struct LrfTag
{
    std::uint8_t code = 0;
    std::vector<unsigned char> payload;
};

struct LrfObject
{
    std::uint32_t size = 0;   // bytes in the file; set by the file writer
    std::uint32_t offset = 0; // file offset of the first byte; set by the file writer
    std::uint32_t id = 0;
    std::uint16_t type = 0;
    std::uint16_t streamFlags = 0;    // written only with a stream
    std::unique_ptr<LrfBlock> stream; // null: the object has no stream
    std::vector<LrfTag> tags;         // in insertion order
};

// The objects of a book in file order. Owns them; an object's address stays the same while it
// is in the list, so the builder may keep pointers to the objects of particular roles.
struct LrfObjectList
{
    std::vector<std::unique_ptr<LrfObject>> objects;
};

// The id counter: set to firstObjectId when a book starts, and wraps at 65536. Unguarded: only
// the thread that drives the one running job's outputter makes objects.
inline constexpr std::uint16_t firstObjectId = 50;
extern std::uint16_t nextObjectId;

// A new object with the next id and the given type, no stream and no tags, in no list yet.
std::unique_ptr<LrfObject> newObject(std::uint16_t type);

// Appends a tag with the given payload; the 16- and 32-bit forms store the value little-endian.
void addTag(LrfObject& object, std::uint8_t code, const void* payload, std::size_t length);
void addTag16(LrfObject& object, std::uint8_t code, std::uint16_t value);
void addTag32(LrfObject& object, std::uint8_t code, std::uint32_t value);

// Links the object after the list's current last one; returns the object, now owned by the list.
LrfObject& appendObject(LrfObjectList& list, std::unique_ptr<LrfObject> object);

// Frees every object of the list and leaves it empty.
void releaseObjects(LrfObjectList& list);

// The bytes one object takes in the file: ObjectStart with id and type, the tags, the stream
// framed by StreamFlags, StreamSize, StreamStart and StreamEnd when there is one, ObjectEnd.
std::size_t encodedSize(const LrfObject& object);
void appendEncoding(std::vector<unsigned char>& out, const LrfObject& object);

// Little-endian helpers shared by the builder and the writer.
void putLe16(std::vector<unsigned char>& out, std::uint16_t value);
void putLe32(std::vector<unsigned char>& out, std::uint32_t value);

// A book text or label as the format can carry it: lone surrogates (which make readers reject a
// book) become U+FFFD, and the text is cut to maxUnits code units without splitting a pair.
std::u16string lrfText(std::u16string_view text, std::size_t maxUnits = 255);
