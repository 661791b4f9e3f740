/*
 * Checks how LRF objects become bytes and how text is cut to a length. Objects come from
 * newObject, which takes the id from the global nextObjectId, so the tests set that counter before
 * they build anything. encode then appends the finished object to an empty buffer, and the result
 * is compared byte for byte. Numbers in the encoding are little-endian.
 */
#include "output/lrf/lrfobject.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/testsupport.h"

namespace {

// Also holds encodedSize to the number of bytes really appended, so the two have to change
// together.
std::vector<unsigned char> encode(const LrfObject& object)
{
    std::vector<unsigned char> out;
    appendEncoding(out, object);
    EXPECT_EQ(out.size(), encodedSize(object));
    return out;
}

} // namespace

TEST(LrfObject, EncodesABlockWithTagsAndStreamByteForByte)
{
    nextObjectId = 60;
    const auto object = newObject(0x06);
    addTag32(*object, 0x03, 59);
    // 584 is 0x0248 and comes out as 48 02; 754 is 0x02F2 and comes out as F2 02.
    addTag16(*object, 0x31, 584);
    addTag16(*object, 0x32, 754);
    addTag16(*object, 0x33, 34);
    const unsigned char stream[6] = {1, 2, 3, 4, 5, 6};
    object->stream = std::make_unique<LrfBlock>(makeBlock(stream, sizeof stream));

    EXPECT_EQ(encode(*object),
              fixtures::hexBytes(
                  "00 F5 3C 00 00 00 06 00 | 03 F5 3B 00 00 00 | 31 F5 48 02 | 32 F5 F2 02 |"
                  "33 F5 22 00 | 54 F5 00 00 04 F5 06 00 00 00 05 F5 | 01 02 03 04 05 06 |"
                  "06 F5 | 01 F5"));
}

TEST(LrfObject, WritesStreamFramingOnlyForAnObjectWithAStream)
{
    nextObjectId = 7;
    const auto bare = newObject(0x01);
    EXPECT_EQ(encode(*bare), fixtures::hexBytes("00 F5 07 00 00 00 01 00 | 01 F5"));

    const auto empty = newObject(0x1A);
    empty->streamFlags = 0x0081;
    empty->stream = std::make_unique<LrfBlock>(makeBlock(nullptr, 0));
    // A stream of no bytes still gets its framing, with length 0; the bare object above has a null
    // stream and gets none.
    EXPECT_EQ(encode(*empty),
              fixtures::hexBytes(
                  "00 F5 08 00 00 00 1A 00 | 54 F5 81 00 04 F5 00 00 00 00 05 F5 | 06 F5 | 01 F5"));
}

TEST(LrfObject, WritesALongPayloadRightAfterItsCode)
{
    nextObjectId = 1;
    const auto object = newObject(0x0B);
    std::vector<unsigned char> payload(24);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<unsigned char>(0xA0 + i);
    }
    // The payload's length is written nowhere: its first byte, A0, directly follows 16 F5.
    addTag(*object, 0x16, payload.data(), payload.size());
    std::vector<unsigned char> expected = fixtures::hexBytes("00 F5 01 00 00 00 0B 00 16 F5");
    expected.insert(expected.end(), payload.begin(), payload.end());
    const std::vector<unsigned char> end = fixtures::hexBytes("01 F5");
    expected.insert(expected.end(), end.begin(), end.end());
    EXPECT_EQ(encode(*object), expected);
}

TEST(LrfObject, IdsFollowOneAnotherAndWrapAt16Bits)
{
    // Starts at the last 16-bit value, so the three ids are 65535, 0 and 1, and 2 is left for the
    // next object.
    nextObjectId = 65535;
    LrfObjectList list;
    for (int i = 0; i < 3; ++i) {
        appendObject(list, newObject(0x02));
    }
    ASSERT_EQ(list.objects.size(), 3u);
    EXPECT_EQ(list.objects[0]->id, 65535u);
    EXPECT_EQ(list.objects[1]->id, 0u);
    EXPECT_EQ(list.objects[2]->id, 1u);
    EXPECT_EQ(nextObjectId, 2);
    releaseObjects(list);
    EXPECT_TRUE(list.objects.empty());
    EXPECT_EQ(newObject(0x02)->id, 2u); // releasing does not reset the counter
}

TEST(LrfText, NeverCarriesALoneSurrogate)
{
    // 254 units and a pair make 256. A cut at 255 would keep the high half alone, so 254 remain.
    const std::u16string a254(254, u'a');
    const std::tuple<const char*, std::u16string, std::size_t, std::u16string> cases[] = {
        {"a pair across the cut is dropped whole", a254 + u"\U0001F600", 255, a254},
        {"a pair inside the limit stays", u"x\U0001F600", 255, u"x\U0001F600"},
        {"a lone high surrogate is replaced",
         std::u16string(u"ab") + char16_t(0xD83D),
         255,
         u"ab\uFFFD"},
        {"a lone low surrogate is replaced",
         std::u16string(1, char16_t(0xDE00)) + u"c",
         255,
         u"\uFFFDc"},
        {"plain text is cut at the limit", u"abcdef", 4, u"abcd"},
    };
    for (const auto& [what, text, limit, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(lrfText(text, limit), expected);
    }
}
