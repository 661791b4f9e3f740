/*
 * Compares the line operations, which filter one line with packed weights or add weighted rows
 * together, with plain loops written out here. Random samples and weights come from generators
 * with fixed seeds. Lines are first allocated for a type and a length; the operations then return
 * 0, or 1 with a message on stderr when the types do not fit.
 */
#include "zoom/scanline.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The line operations run vectorised over blocks with a plain tail; lengths and tap counts here
// straddle the block sizes, and the results must equal the per-sample arithmetic exactly.

TEST(ScanlineFilter, MatchesThePerSampleArithmetic)
{
    std::mt19937 random(5);
    for (std::int32_t type : {scanlineInt, scanlineRgbaInt}) {
        for (int len : {1, 7, 37, 64}) {
            for (int outLen : {1, 3, 5, 17}) {
                SCOPED_TRACE("type " + std::to_string(type) + ", " + std::to_string(len) + " -> " +
                             std::to_string(outLen));
                Scanline acc;
                Scanline out;
                ASSERT_EQ(scanline_alloc(acc, type, len), 0);
                // Taking 2 from an int type gives the byte type with the same number of channels,
                // which is what the filter writes to.
                ASSERT_EQ(scanline_alloc(out, type - 2, outLen), 0);
                // Beyond 2^23 the narrowed value wraps in 16 bits; negative sums clamp to 0.
                for (std::int32_t& v : acc.ints)
                    v = std::uniform_int_distribution<std::int32_t>(-(1 << 22), 1 << 24)(random);
                std::vector<WeightTable> tables(static_cast<std::size_t>(outLen));
                for (WeightTable& t : tables) {
                    // i0 is inside the line and i1 is one past the last tap: at least 1 tap and at
                    // most 19, cut at the end of the line. A line of length 1 leaves just the
                    // range 0 to 1.
                    t.i0 = std::uniform_int_distribution<int>(0, len - 1)(random);
                    t.i1 = std::uniform_int_distribution<int>(t.i0 + 1,
                                                              std::min(len, t.i0 + 19))(random);
                    for (int i = t.i0; i < t.i1; ++i)
                        t.weights.push_back(static_cast<std::int16_t>(
                            std::uniform_int_distribution<int>(-3000, 20000)(random)));
                }
                WeightBank bank;
                weightbank_pack(tables, bank);
                ASSERT_EQ(scanline_filter(20, bank, acc, out), 0);

                const int components = type == scanlineInt ? 1 : 4;
                for (int x = 0; x < outLen; ++x) {
                    for (int c = 0; c < components; ++c) {
                        const WeightTable& t = tables[static_cast<std::size_t>(x)];
                        // Half of 2^20, so that the shift by 20 rounds to nearest. With weights
                        // adding up to 16384, a grey of 200 held as 200 * 2^14 becomes 200 * 64
                        // after the shift by 8, and the sum is 200 * 2^20, which gives 200 back.
                        std::int32_t v = 1 << 19;
                        // Shifted down by 8, a value of 2^23 is 32768, which the cast to 16 bits
                        // turns into -32768; the filter must wrap in the same way.
                        for (int j = t.i0; j < t.i1; ++j)
                            v += t.weights[static_cast<std::size_t>(j - t.i0)] *
                                 static_cast<std::int16_t>(acc.ints[j * components + c] >> 8);
                        EXPECT_EQ(out.bytes[static_cast<std::size_t>(x * components + c)],
                                  std::clamp(v >> 20, 0, 255));
                    }
                }
            }
        }
    }
}

TEST(ScanlineAccum, SumsEveryRowWithItsWeight)
{
    std::mt19937 random(9);
    for (int len : {1, 15, 16, 33}) {
        for (std::size_t rows : {1u, 3u, 4u, 9u}) {
            SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(len));
            std::vector<Scanline> lines(rows);
            std::vector<const Scanline*> pointers;
            std::vector<std::int32_t> weights;
            for (Scanline& line : lines) {
                ASSERT_EQ(scanline_alloc(line, scanlineByte, len), 0);
                for (unsigned char& b : line.bytes)
                    b = static_cast<unsigned char>(random());
                pointers.push_back(&line);
                weights.push_back(std::uniform_int_distribution<int>(-32768, 32767)(random));
            }
            // One weight beyond 16 bits takes the plain path.
            weights.back() = 40000;
            Scanline acc;
            ASSERT_EQ(scanline_alloc(acc, scanlineInt, len), 0);
            // A non-zero start shows that rows are added to what is there rather than replacing
            // it.
            acc.ints.assign(acc.ints.size(), 7);
            ASSERT_EQ(scanline_accum_rows(weights, pointers, acc), 0);
            for (int x = 0; x < len; ++x) {
                std::int32_t expected = 7;
                for (std::size_t k = 0; k < rows; ++k)
                    expected += weights[k] * lines[k].bytes[static_cast<std::size_t>(x)];
                EXPECT_EQ(acc.ints[static_cast<std::size_t>(x)], expected);
            }
        }
    }
}

TEST(ScanlineOps, WrongTypesAreReported)
{
    Scanline bytes;
    Scanline ints;
    ASSERT_EQ(scanline_alloc(bytes, scanlineByte, 4), 0);
    ASSERT_EQ(scanline_alloc(ints, scanlineRgbaInt, 4), 0);

    testing::internal::CaptureStderr();
    // The line is already a valid byte line, and a refused type must leave it that way, as the
    // type check below shows.
    EXPECT_EQ(scanline_alloc(bytes, 3, 4), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "scanline_alloc: bad scanline type: 3\n");
    EXPECT_EQ(bytes.type, scanlineByte);

    testing::internal::CaptureStderr();
    // One channel of bytes cannot go into a four-channel accumulator; the message gives the source
    // type first.
    EXPECT_EQ(scanline_accum(5, bytes, ints), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scanline_accum: bad type combination: 0 & 6\n");

    testing::internal::CaptureStderr();
    EXPECT_EQ(scanline_filter(20, WeightBank{}, bytes, ints), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "scanline_filter: bad type combination: 0 & 6\n");
}
