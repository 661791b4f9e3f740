#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "input/pagetext.h"

// The frames the Ghostscript helper sends its parent through a pipe. Each is a header of two
// 32-bit words in the machine's byte order (both ends run on the same machine), its kind and
// the length of the payload in bytes, then the payload:
//   page:    five int32 (page number, width, height, row stride, bytes per pixel), then the rows
//   message: UTF-8 text the parent shows through reportError
//   done:    one int32, the render's result
//   words:   from a text pass (see writeGsWords): one int32, the page number, then its words
// Nothing follows a done frame; a pipe that ends without one means the helper died.
enum class GsFrameKind : std::uint32_t
{
    page = 1,
    message = 2,
    done = 3,
    words = 4,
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
// A page's words are bounded by the characters a text pass keeps of a page (a million, two bytes
// each at most, as UTF-16 pairs are rare) and the words' boxes: anything larger is not its.
inline constexpr std::uint32_t maxWordsFrame = 16u << 20;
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
// A words frame: page, then for each word six int32 (left, top, right, bottom, turn, 1 when it
// starts a line), the length of its text in UTF-16 units (int32) and the units. False as the
// others, and for words that would not fit maxWordsFrame.
bool writeGsWords(int fd, std::int32_t page, const std::vector<SourceWord>& words);
// Reads a words frame's payload into page and words: empty when it is one, else why not.
std::string
readGsWords(std::string_view payload, std::int32_t& page, std::vector<SourceWord>& words);

// Why a frame with this header cannot be the helper's (its size too large, its kind unknown):
// empty when it may be. Judged before anything is allocated for its payload.
std::string checkGsFrame(const GsFrameHeader& header);
// The same for a page's own header, once read, against its frame's payload length: a number
// from 1, a size within maxFramePixels, 1 (grey) or 3 (colour) bytes a pixel as a page sink
// takes them, rows of at most maxRowPadding bytes more, and nothing after the last row.
std::string checkGsPage(const GsPageHeader& page, std::uint32_t payloadLength);

// How long the helper may work on one page before the render is given up: from the start, or
// from the moment the previous page was handed on (the time the job takes over a page does not
// count). Five minutes is a hundred times what a demanding page takes at 299 dpi; a helper that
// is stopped or never draws (a document that loops for ever) is not waited for until a cancel.
inline constexpr std::chrono::minutes gsPageTimeLimit{5};

// What readGsFrames hands on, on the reading thread.
class GsFrameHandler
{
public:
    virtual ~GsFrameHandler() = default;
    // Asked between waits for data: true ends the reading (a stopped job).
    virtual bool stopRequested() const = 0;
    // A page checked by checkGsPage, its rows (page.rowStride x page.height bytes) valid for the
    // call. A non-zero answer ends the reading with it.
    virtual std::int32_t page(const GsPageHeader& page, const unsigned char* pixels) = 0;
    virtual void message(std::string_view text) = 0;
};

// How a stream of frames ended.
struct GsStreamEnd
{
    enum class How
    {
        done,      // a done frame came: result holds the render's result (0, 1 or 255)
        refused,   // the handler answered a page with result
        stopped,   // the handler asked to stop
        ended,     // the stream ended between frames
        truncated, // the stream ended inside a frame
        damaged,   // problem says what cannot be the helper's
        timedOut,  // no page came within the page time limit
        failed,    // reading failed with errno error
    };
    How how = How::done;
    std::int32_t result = 0;
    std::string problem;
    int error = 0;
};

// Reads the frames of one render from fd and hands them on until the done frame or the first
// thing that ends the stream; nothing after a done frame is read. No frame is trusted: sizes
// are checked before anything is allocated, and a page's buffer grows only with the data that
// arrives. pageLimit bounds the wait for each page. fd is non-blocking for the waits to look at
// the handler and the limit; a blocking one (a file) is read as it comes.
GsStreamEnd readGsFrames(int fd,
                         GsFrameHandler& handler,
                         std::chrono::milliseconds pageLimit = gsPageTimeLimit);
