/*
 * Builds numbered LRF objects in memory and turns each one into its bytes. newObject draws an id
 * from the shared counter, the addTag functions and the caller fill the object, and appendObject
 * moves it into the list that owns it. encodedSize and appendEncoding walk the same fields, one
 * counting and the other writing, so a change to one needs the same change in the other.
 */
#include "output/lrf/lrfobject.h"

#include <cstring>

#include "platform/text.h"

std::uint16_t nextObjectId = firstObjectId;

namespace {

// appendEncoding writes these framing tags itself. An LrfTag with code 0x04 would come out as
// 0xF504, the same number as streamSizeTag, so the codes used here are not for addTag.
constexpr std::uint16_t objectStartTag = 0xF500;
constexpr std::uint16_t objectEndTag = 0xF501;
constexpr std::uint16_t streamSizeTag = 0xF504;
constexpr std::uint16_t streamStartTag = 0xF505;
constexpr std::uint16_t streamEndTag = 0xF506;
constexpr std::uint16_t streamFlagsTag = 0xF554;

} // namespace

LrfBlock makeBlock(const unsigned char* data, std::size_t count)
{
    LrfBlock block;
    try {
        block.bytes.resize(count);
    } catch (const std::bad_alloc&) {
        throw LrfOutOfMemory(count);
    } catch (const std::length_error&) {
        throw LrfOutOfMemory(count);
    }
    // memcpy must not get a null pointer even for zero bytes; this test lets data be null when
    // count is 0.
    if (count > 0) {
        std::memcpy(block.bytes.data(), data, count);
    }
    return block;
}

void putLe16(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(static_cast<unsigned char>(value & 0xFF));
    out.push_back(static_cast<unsigned char>(value >> 8));
}

void putLe32(std::vector<unsigned char>& out, std::uint32_t value)
{
    putLe16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    putLe16(out, static_cast<std::uint16_t>(value >> 16));
}

std::unique_ptr<LrfObject> newObject(std::uint16_t type)
{
    auto object = std::make_unique<LrfObject>();
    // The counter is 16 bits wide: after 65535 it goes to 0, and ids repeat once it reaches its
    // starting value again.
    object->id = nextObjectId++;
    object->type = type;
    return object;
}

void addTag(LrfObject& object, std::uint8_t code, const void* payload, std::size_t length)
{
    const auto* bytes = static_cast<const unsigned char*>(payload);
    LrfTag& tag = object.tags.emplace_back();
    tag.code = code;
    tag.payload.assign(bytes, bytes + length);
}

void addTag16(LrfObject& object, std::uint8_t code, std::uint16_t value)
{
    const unsigned char payload[2] = {static_cast<unsigned char>(value & 0xFF),
                                      static_cast<unsigned char>(value >> 8)};
    addTag(object, code, payload, sizeof payload);
}

void addTag32(LrfObject& object, std::uint8_t code, std::uint32_t value)
{
    std::vector<unsigned char> payload;
    putLe32(payload, value);
    addTag(object, code, payload.data(), payload.size());
}

LrfObject& appendObject(LrfObjectList& list, std::unique_ptr<LrfObject> object)
{
    return *list.objects.emplace_back(std::move(object));
}

void releaseObjects(LrfObjectList& list)
{
    list.objects.clear();
    list.objects.shrink_to_fit();
}

std::size_t encodedSize(const LrfObject& object)
{
    // ObjectStart, the id and the type take 2 + 4 + 2 bytes, ObjectEnd 2. With one 4-byte tag and
    // a 10-byte stream the total is 10 + 6 + 24 = 40.
    std::size_t size = 8 + 2;
    for (const LrfTag& tag : object.tags) {
        size += 2 + tag.payload.size();
    }
    if (object.stream) {
        // StreamFlags with its value takes 4 bytes, StreamSize with its value 6 and StreamStart 2,
        // which makes 12; StreamEnd is the last 2.
        size += 12 + object.stream->bytes.size() + 2;
    }
    return size;
}

void appendEncoding(std::vector<unsigned char>& out, const LrfObject& object)
{
    putLe16(out, objectStartTag);
    putLe32(out, object.id);
    putLe16(out, object.type);
    for (const LrfTag& tag : object.tags) {
        putLe16(out, static_cast<std::uint16_t>(0xF500 + tag.code));
        out.insert(out.end(), tag.payload.begin(), tag.payload.end());
    }
    if (object.stream) {
        const std::vector<unsigned char>& bytes = object.stream->bytes;
        putLe16(out, streamFlagsTag);
        putLe16(out, object.streamFlags);
        putLe16(out, streamSizeTag);
        putLe32(out, static_cast<std::uint32_t>(bytes.size()));
        putLe16(out, streamStartTag);
        out.insert(out.end(), bytes.begin(), bytes.end());
        putLe16(out, streamEndTag);
    }
    putLe16(out, objectEndTag);
}

std::u16string lrfText(std::u16string_view text, std::size_t maxUnits)
{
    std::u16string clean(text);
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const char16_t c = clean[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        const bool low = c >= 0xDC00 && c <= 0xDFFF;
        if (high && i + 1 < clean.size() && clean[i + 1] >= 0xDC00 && clean[i + 1] <= 0xDFFF) {
            ++i; // a whole pair
        } else if (high || low) {
            clean[i] = u'\uFFFD';
        }
    }
    // Each replacement above is one unit for one unit, so the length is still that of the given
    // text when it is cut.
    clean.resize(platform::cutUtf16(clean, maxUnits).size());
    return clean;
}
