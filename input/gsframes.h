#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The frames the Ghostscript helper sends its parent through a pipe. Each is a header of two
// 32-bit words in the machine's byte order (both ends run on the same machine), its kind and
// the length of the payload in bytes, then the payload:
//   page:    five int32 (page number, width, height, row stride, bytes per pixel), then the rows
//   message: UTF-8 text the parent shows through reportError
//   done:    one int32, the render's result
// Nothing follows a done frame; a pipe that ends without one means the helper died.
enum class GsFrameKind : std::uint32_t
{
    page = 1,
    message = 2,
    done = 3,
};

struct GsFrameHeader
{
    std::uint32_t kind = 0;
    std::uint32_t length = 0;
};

struct GsPageHeader
{
    std::int32_t page = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t rowStride = 0;
    std::int32_t bytesPerPixel = 0;
};

// A frame above this many pixels is refused before the interpreter allocates it: a page size
// written into a hostile file would otherwise claim gigabytes. Two hundred million pixels is
// the -dMaxBitmap bound at one byte a pixel and still holds A0 at 300 dpi.
inline constexpr long long maxFramePixels = 200'000'000;
// Set (to 1) in the helper's environment when the rendering libraries' remarks are shown.
inline constexpr const char* gsHelperDiagnosticsVariable = "TAVRIN_GS_DIAGNOSTICS";

// A message longer than this is not one the helper sends: reportError keeps 1255 units.
inline constexpr std::uint32_t maxMessageFrame = 64 * 1024;
// The interpreter pads a row to a machine word at most; anything wider is not its raster.
inline constexpr std::int32_t maxRowPadding = 64;

// Each writes one whole frame to fd, waiting while the pipe is full. False once the reader is
// gone or another write error occurs.
bool writeGsPage(int fd,
                 std::int32_t page,
                 const unsigned char* pixels,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rowStride,
                 std::int32_t bytesPerPixel);
bool writeGsMessage(int fd, std::string_view text);
bool writeGsDone(int fd, std::int32_t result);

// Why a frame with this header cannot be the helper's (its size too large, its kind unknown):
// empty when it may be. Judged before anything is allocated for its payload.
std::string checkGsFrame(const GsFrameHeader& header);
// The same for a page's own header, once read, against its frame's payload length.
std::string checkGsPage(const GsPageHeader& page, std::uint32_t payloadLength);
