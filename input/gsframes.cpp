/*
 * Writes the helper's frames to a file descriptor and judges the headers of frames received. The
 * three writers pass their payload to writeFrame, which puts the kind and length in front and lets
 * writeAll send the pieces in order. A reader applies checkGsFrame first and, for a page,
 * checkGsPage once the page header is read; both return an empty string or a phrase describing the
 * mismatch. A frame may take several system calls, so two writers must not share a descriptor at
 * the same time.
 */
#include "input/gsframes.h"

#include <cerrno>
#include <cstring>

#include <sys/uio.h>
#include <unistd.h>

namespace {

// Uses up the caller's array: after a short write the parts already sent are passed over and the
// next one is trimmed. With parts of 8, 20 and 1000 bytes and 50 written, the third starts 22
// bytes in with 978 left.
bool writeAll(int fd, iovec* parts, int count)
{
    while (count > 0) {
        const ssize_t written = ::writev(fd, parts, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        // The comparison includes equality so that empty parts are dropped as well; a done frame's
        // zero-length body would otherwise keep the loop going.
        while (count > 0 && left >= parts->iov_len) {
            left -= parts->iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts->iov_base = static_cast<char*>(parts->iov_base) + left;
            parts->iov_len -= left;
        }
    }
    return true;
}

bool writeFrame(int fd,
                GsFrameKind kind,
                const void* head,
                std::size_t headLength,
                const void* body,
                std::size_t bodyLength)
{
    const std::size_t length = headLength + bodyLength;
    // The length field has 32 bits. Refusing here, before the first byte goes out, leaves the
    // stream at a frame boundary.
    if (length > UINT32_MAX) {
        return false;
    }
    const GsFrameHeader header{static_cast<std::uint32_t>(kind),
                               static_cast<std::uint32_t>(length)};
    // iovec has no const form, but writev only reads the data.
    iovec parts[3] = {{const_cast<GsFrameHeader*>(&header), sizeof header},
                      {const_cast<void*>(head), headLength},
                      {const_cast<void*>(body), bodyLength}};
    return writeAll(fd, parts, 3);
}

} // namespace

bool writeGsPage(int fd,
                 std::int32_t page,
                 const unsigned char* pixels,
                 std::int32_t width,
                 std::int32_t height,
                 std::int32_t rowStride,
                 std::int32_t bytesPerPixel)
{
    const GsPageHeader head{page, width, height, rowStride, bytesPerPixel};
    // Widened before multiplying, as the product can exceed 32 bits. pixels must hold every row at
    // full stride, padding included.
    const auto bytes = static_cast<std::size_t>(rowStride) * static_cast<std::size_t>(height);
    return writeFrame(fd, GsFrameKind::page, &head, sizeof head, pixels, bytes);
}

bool writeGsMessage(int fd, std::string_view text)
{
    // Cut to the bound that checkGsFrame enforces, so a long message arrives shortened instead of
    // being refused.
    text = text.substr(0, maxMessageFrame);
    return writeFrame(fd, GsFrameKind::message, text.data(), text.size(), nullptr, 0);
}

bool writeGsDone(int fd, std::int32_t result)
{
    return writeFrame(fd, GsFrameKind::done, &result, sizeof result, nullptr, 0);
}

std::string checkGsFrame(const GsFrameHeader& header)
{
    switch (static_cast<GsFrameKind>(header.kind)) {
    case GsFrameKind::page:
        // Only the minimum can be judged from this header; checkGsPage compares the exact length
        // later.
        if (header.length < sizeof(GsPageHeader)) {
            return "a page frame of " + std::to_string(header.length) + " bytes";
        }
        return {};
    case GsFrameKind::message:
        if (header.length > maxMessageFrame) {
            return "a message of " + std::to_string(header.length) + " bytes";
        }
        return {};
    case GsFrameKind::done:
        if (header.length != sizeof(std::int32_t)) {
            return "an end frame of " + std::to_string(header.length) + " bytes";
        }
        return {};
    }
    return "a frame of unknown kind " + std::to_string(header.kind);
}

std::string checkGsPage(const GsPageHeader& page, std::uint32_t payloadLength)
{
    const auto size = [&page] {
        return std::to_string(page.width) + " x " + std::to_string(page.height);
    };
    if (page.width <= 0 || page.height <= 0 || page.bytesPerPixel < 1 || page.bytesPerPixel > 4) {
        return "a page of " + size() + " pixels, " + std::to_string(page.bytesPerPixel) +
               " bytes each";
    }
    // The sides are known to be positive here, and the product is formed in 64 bits. 20000 x 10000
    // just passes; 20000 x 10001 does not.
    if (static_cast<long long>(page.width) * page.height > maxFramePixels) {
        return "a page of " + size() + " pixels";
    }
    const long long rowBytes = static_cast<long long>(page.width) * page.bytesPerPixel;
    // A row 601 pixels wide at one byte each may have a stride from 601 to 665.
    if (page.rowStride < rowBytes || page.rowStride > rowBytes + maxRowPadding) {
        return "a page of " + size() + " pixels in rows of " + std::to_string(page.rowStride) +
               " bytes";
    }
    // A stride of 604 and a height of 800 need 20 + 483200 = 483220 bytes. Demanding equality
    // means the rows exactly fill the payload.
    const long long expected =
        static_cast<long long>(sizeof page) + static_cast<long long>(page.rowStride) * page.height;
    if (expected != payloadLength) {
        return "a page of " + size() + " pixels in a frame of " + std::to_string(payloadLength) +
               " bytes";
    }
    return {};
}
