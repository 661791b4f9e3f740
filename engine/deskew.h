#pragma once

#include <cstdint>
#include <vector>

#include "settings/jobcontext.h"

// The largest tilt deskew levels, in degrees: a page turned further was put on the scanner
// sideways or on purpose, and a guess would do more harm than good.
inline constexpr double maxSkewDegrees = 5.0;

// What measureSkew found: no text lines (a blank, one-grey or picture page), lines at angle
// degrees within maxSkewDegrees, or lines turned further than that.
enum class SkewKind : std::int32_t
{
    none,
    within,
    beyond,
};
struct Skew
{
    SkewKind kind = SkewKind::none;
    double angle = 0.0; // degrees; positive when the lines rise to the right
};

// The tilt of a page's text lines, from rows of bytesPerPixel interleaved channels: the angle
// whose projection of the page's ink (on a reduced ink mask) has the greatest variance, found to
// about 0.05 degree among angles up to 45 degrees. Any thread.
Skew measureSkew(const unsigned char* pixels,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rowStride,
                 std::int32_t bytesPerPixel);

// The page turned by angle degrees about its centre so that lines rising at that angle come out
// level: same size, rows packed (width x bytesPerPixel bytes), bilinear, white where no part of
// the page lands.
std::vector<unsigned char> levelledRaster(const unsigned char* pixels,
                                          std::int32_t width,
                                          std::int32_t height,
                                          std::int32_t rowStride,
                                          std::int32_t bytesPerPixel,
                                          double angle);

// The job's deskew before the page intake: with settings.deskew, a page tilted within
// maxSkewDegrees is turned level into levelled, and pixels and rowStride are pointed at it; other
// pages stay as they are. The first page of a conversion found turned further is reported (once
// per job; a preview stays silent). turnedBy, when given, gets the angle of the turn (as
// levelledRaster takes it), or 0. Any thread.
void deskewForJob(JobContext& job,
                  std::int32_t page,
                  const unsigned char*& pixels,
                  std::int32_t width,
                  std::int32_t height,
                  std::int32_t& rowStride,
                  std::int32_t bytesPerPixel,
                  std::vector<unsigned char>& levelled,
                  double* turnedBy = nullptr);
