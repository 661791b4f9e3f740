/*
 * Carries rendered pages, messages, page words and a final result over a file descriptor as
 * frames: a small header with kind and length, then the payload. The write functions all go
 * through writeFrame. On the reading side readGsFrames runs a FrameReader, which checks each
 * header before it trusts the length, hands pages and messages to the handler and returns one
 * GsStreamEnd saying how the stream finished. Words frames are refused in that stream; readGsWords
 * decodes their payload separately. Headers and numbers travel as raw memory, so both ends must
 * share layout and byte order.
 */
#include "input/gsframes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// How long one wait for the helper's data lasts before the handler is asked again.
constexpr std::chrono::milliseconds waitSlice{50};
// A page's buffer grows by at most this much ahead of the data that has arrived: a frame that
// claims a large page and ends early costs no more memory than it sent.
constexpr std::size_t pageGrowth = 4u << 20;

using Clock = std::chrono::steady_clock;
using How = GsStreamEnd::How;

// Reads frames from one descriptor, waiting in slices so that the handler and the page's
// deadline are looked at while the helper sends nothing.
class FrameReader
{
public:
    // The deadline starts at construction, so the first page gets the same time as each later one.
    FrameReader(int input, GsFrameHandler& frameHandler, std::chrono::milliseconds limit)
        : fd(input), handler(frameHandler), pageLimit(limit), deadline(Clock::now() + limit)
    {
    }

    // Takes one frame a turn until something ends the stream. The helpers return false only after
    // filling end, so run can pass it on as it is.
    GsStreamEnd run()
    {
        while (true) {
            // A helper that sends only messages is not drawing either.
            if (Clock::now() >= deadline) {
                // Reached when messages keep coming but no page does: a delivered page is the only
                // thing that moves the deadline.
                end.how = How::timedOut;
                return end;
            }
            GsFrameHeader header;
            // The one read where the stream may stop cleanly: before the first header byte it
            // counts as ended, anywhere later as truncated.
            if (!read(&header, sizeof header, true)) {
                return end;
            }
            // Has to come before the length is used, because the payload buffer below is allocated
            // from it.
            if (std::string problem = checkGsFrame(header); !problem.empty()) {
                return damaged(std::move(problem));
            }
            const auto kind = static_cast<GsFrameKind>(header.kind);
            if (kind == GsFrameKind::page) {
                if (!page(header)) {
                    return end;
                }
                continue;
            }
            // checkGsFrame accepts a well-formed words frame, so the kind has to be turned away
            // here.
            if (kind == GsFrameKind::words) {
                return damaged("a text pass's words among the pages");
            }
            // A message or the end: small, bounded by checkGsFrame.
            std::vector<unsigned char> payload(header.length);
            // An empty message has no payload: read returns true at once without touching the
            // descriptor, and the handler gets an empty view.
            if (!read(payload.data(), payload.size(), false)) {
                return end;
            }
            if (kind == GsFrameKind::message) {
                handler.message(std::string_view(reinterpret_cast<const char*>(payload.data()),
                                                 payload.size()));
                continue;
            }
            std::int32_t result = 0;
            // checkGsFrame has made sure that the payload is exactly as long as result; memcpy
            // avoids relying on the buffer's alignment.
            std::memcpy(&result, payload.data(), sizeof result);
            if (result != 0 && result != 1 && result != 255) {
                return damaged("the result " + std::to_string(result));
            }
            end.how = How::done;
            end.result = result;
            return end;
        }
    }

private:
    // Reads one page's own header and pixels and offers them to the handler. On false, end already
    // says why and the run is over.
    bool page(const GsFrameHeader& header)
    {
        GsPageHeader head;
        if (!read(&head, sizeof head, false)) {
            return false;
        }
        // Proves that the frame's length is the page header plus rowStride times height, so the
        // handler can use every row the header announces.
        if (std::string problem = checkGsPage(head, header.length); !problem.empty()) {
            damaged(std::move(problem));
            return false;
        }
        // Cannot wrap: checkGsFrame refused page frames shorter than the page header.
        const std::size_t size = header.length - sizeof head;
        std::size_t got = 0;
        while (got < size) {
            // A 10 MiB page is read in steps of 4, 4 and 2 MiB, and the buffer grows only before
            // each step.
            const std::size_t step = std::min(size - got, pageGrowth);
            // The buffer is never shrunk, so a page no larger than an earlier one needs no
            // allocation. Its size may therefore exceed the current page; head gives the real
            // extent.
            if (pixels.size() < got + step) {
                pixels.resize(got + step);
            }
            if (!read(pixels.data() + got, step, false)) {
                return false;
            }
            got += step;
        }
        // A stopped job takes no more pages, whatever the handler would answer.
        if (handler.stopRequested()) {
            end.how = How::stopped;
            return false;
        }
        // The pixels belong to this reader and are overwritten by the next page, so the handler
        // must finish with them or copy them before it returns.
        const std::int32_t answer = handler.page(head, pixels.data());
        if (answer != 0) {
            end.how = How::refused;
            end.result = answer;
            return false;
        }
        // Restarted after the handler returns, so the time it spends on a page is not charged to
        // the helper.
        deadline = Clock::now() + pageLimit;
        return true;
    }

    // Reads exactly size bytes into dest; false with end set otherwise. atFrameStart: a stream
    // that ends before the first byte ended between frames.
    bool read(void* dest, std::size_t size, bool atFrameStart)
    {
        auto* bytes = static_cast<unsigned char*>(dest);
        std::size_t got = 0;
        while (got < size) {
            // Asked again before every ::read, so a stop takes effect even in the middle of a
            // large page.
            if (handler.stopRequested()) {
                end.how = How::stopped;
                return false;
            }
            // Relies on a non-blocking descriptor. On a blocking one this call would wait by
            // itself, and neither the stop request nor the deadline would be looked at meanwhile.
            const ssize_t count = ::read(fd, bytes + got, size - got);
            if (count > 0) {
                got += static_cast<std::size_t>(count);
            } else if (count == 0) {
                end.how = got == 0 && atFrameStart ? How::ended : How::truncated;
                return false;
            } else if (errno == EAGAIN) {
                const auto left = deadline - Clock::now();
                if (left <= Clock::duration::zero()) {
                    end.how = How::timedOut;
                    return false;
                }
                // Rounded up, because 0.4 ms cut to 0 would make poll return at once and the loop
                // spin until the deadline. With 120 ms left and no data the waits are about 50, 50
                // and 20 ms.
                const auto wait =
                    std::min(waitSlice, std::chrono::ceil<std::chrono::milliseconds>(left));
                // The result of poll is not needed: after data, a hang-up, a signal or a timeout,
                // the next ::read tells which it was.
                pollfd entry{fd, POLLIN, 0};
                ::poll(&entry, 1, static_cast<int>(wait.count()));
            } else if (errno != EINTR) {
                // EINTR alone falls through to another try; any other error ends the stream with
                // its errno kept.
                end.how = How::failed;
                end.error = errno;
                return false;
            }
        }
        return true;
    }

    // Fills end as well as returning it, so page can ignore the return value and just answer
    // false.
    GsStreamEnd damaged(std::string problem)
    {
        end.how = How::damaged;
        end.problem = std::move(problem);
        return end;
    }

    int fd;
    GsFrameHandler& handler;
    std::chrono::milliseconds pageLimit;
    Clock::time_point deadline;
    std::vector<unsigned char> pixels; // the page being read, kept for the next one
    GsStreamEnd end;
};

// Writes all the parts, however few bytes each writev takes. It moves through the caller's array
// and changes it, so the parts cannot be used again afterwards.
bool writeAll(int fd, iovec* parts, int count)
{
    while (count > 0) {
        const ssize_t written = ::writev(fd, parts, count);
        if (written < 0) {
            // Interrupted before anything was written, so the same parts are simply tried again.
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        auto left = static_cast<std::size_t>(written);
        // Steps over the parts written in full. With parts of 8, 20 and 1000 bytes and 100
        // written, left goes 100, 92, 72, and the third part resumes 72 bytes in with 928 to go.
        // The >= also drops empty parts, such as the null body of a message; with > the loop would
        // never finish.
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
    // The header holds the length in 32 bits; a larger one would be cut and the reader would lose
    // the frame boundaries. Nothing has been written at this point.
    if (length > UINT32_MAX) {
        return false;
    }
    const GsFrameHeader header{static_cast<std::uint32_t>(kind),
                               static_cast<std::uint32_t>(length)};
    // iovec has no const form, hence the casts; writev only reads from these buffers. Gathering
    // them spares copying a page's pixels behind its header.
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
    // Counts whole rows, padding included, the same sum that checkGsPage expects. Both factors are
    // widened first so that the product is not worked out in 32 bits.
    const auto bytes = static_cast<std::size_t>(rowStride) * static_cast<std::size_t>(height);
    return writeFrame(fd, GsFrameKind::page, &head, sizeof head, pixels, bytes);
}

bool writeGsMessage(int fd, std::string_view text)
{
    // Cut to the longest message checkGsFrame accepts: a longer one would make the reader give up
    // the whole stream as damaged.
    text = text.substr(0, maxMessageFrame);
    return writeFrame(fd, GsFrameKind::message, text.data(), text.size(), nullptr, 0);
}

// The reader accepts just 0, 1 and 255 as a result; any other value ends its run as damaged.
bool writeGsDone(int fd, std::int32_t result)
{
    return writeFrame(fd, GsFrameKind::done, &result, sizeof result, nullptr, 0);
}

// The payload is the page number, then for each word seven 32-bit fields and its UTF-16 units. A
// word of five units takes 28 + 10 = 38 bytes. readGsWords must keep the same field order.
bool writeGsWords(int fd, std::int32_t page, const std::vector<SourceWord>& words)
{
    std::string payload(reinterpret_cast<const char*>(&page), sizeof page);
    for (const SourceWord& word : words) {
        const std::int32_t fields[7] = {word.left,
                                        word.top,
                                        word.right,
                                        word.bottom,
                                        word.turn,
                                        word.startsLine ? 1 : 0,
                                        static_cast<std::int32_t>(word.text.size())};
        payload.append(reinterpret_cast<const char*>(fields), sizeof fields);
        payload.append(reinterpret_cast<const char*>(word.text.data()),
                       word.text.size() * sizeof(char16_t));
        // Checked after each word, so the payload passes the limit by one word at most. Nothing
        // has been sent yet, so the stream stays intact on false.
        if (payload.size() > maxWordsFrame) {
            return false;
        }
    }
    return writeFrame(fd, GsFrameKind::words, payload.data(), payload.size(), nullptr, 0);
}

// Returns an empty string on success, else what is wrong. After a problem, words may still hold
// those decoded before it, so the result must be checked first.
std::string
readGsWords(std::string_view payload, std::int32_t& page, std::vector<SourceWord>& words)
{
    words.clear();
    if (payload.size() < sizeof page) {
        return "a words frame of " + std::to_string(payload.size()) + " bytes";
    }
    std::memcpy(&page, payload.data(), sizeof page);
    payload.remove_prefix(sizeof page);
    if (page < 1) {
        return "words of a page numbered " + std::to_string(page);
    }
    while (!payload.empty()) {
        std::int32_t fields[7];
        if (payload.size() < sizeof fields) {
            return "a word cut short";
        }
        std::memcpy(fields, payload.data(), sizeof fields);
        payload.remove_prefix(sizeof fields);
        const auto length = static_cast<std::size_t>(fields[6]) * sizeof(char16_t);
        // The sign is tested first: a negative count has already become a meaningless unsigned
        // length, which the second test alone could not be relied on to catch.
        if (fields[6] < 0 || payload.size() < length) {
            return "a word's text of " + std::to_string(fields[6]) + " units";
        }
        SourceWord word;
        word.left = fields[0];
        word.top = fields[1];
        word.right = fields[2];
        word.bottom = fields[3];
        word.turn = fields[4];
        word.startsLine = fields[5] != 0;
        word.text.resize(static_cast<std::size_t>(fields[6]));
        std::memcpy(word.text.data(), payload.data(), length);
        payload.remove_prefix(length);
        // Words past the limit are still decoded and then dropped, so the rest of the payload is
        // checked all the same.
        if (words.size() < maxPageWords) {
            words.push_back(std::move(word));
        }
    }
    return {};
}

// Judges a header by its kind and length alone. A page frame gets only a lower bound here, since
// its right length depends on the page header that follows. A kind that matches no case leaves the
// switch and is reported at the end.
std::string checkGsFrame(const GsFrameHeader& header)
{
    switch (static_cast<GsFrameKind>(header.kind)) {
    case GsFrameKind::words:
        if (header.length < sizeof(std::int32_t) || header.length > maxWordsFrame) {
            return "a words frame of " + std::to_string(header.length) + " bytes";
        }
        return {};
    case GsFrameKind::page:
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

// The order of the checks matters: width and height are known to be positive before they are
// multiplied, and the stride is known to be sound before the expected length is built from it.
std::string checkGsPage(const GsPageHeader& page, std::uint32_t payloadLength)
{
    const auto size = [&page] {
        return std::to_string(page.width) + " x " + std::to_string(page.height);
    };
    if (page.page < 1) {
        return "a page numbered " + std::to_string(page.page);
    }
    // A page sink takes grey or red, green, blue pixels and nothing else.
    if (page.width <= 0 || page.height <= 0 ||
        (page.bytesPerPixel != 1 && page.bytesPerPixel != 3)) {
        return "a page of " + size() + " pixels, " + std::to_string(page.bytesPerPixel) +
               " bytes each";
    }
    // Widened before multiplying: 65,536 x 65,536 would not fit in 32 bits, and a wrapped product
    // could slip under the limit.
    if (static_cast<long long>(page.width) * page.height > maxFramePixels) {
        return "a page of " + size() + " pixels";
    }
    const long long rowBytes = static_cast<long long>(page.width) * page.bytesPerPixel;
    // For 100 red, green, blue pixels a row needs 300 bytes, so the stride may run from 300 to 300
    // + maxRowPadding. A smaller one would make rows overlap and the last row end past the pixels.
    if (page.rowStride < rowBytes || page.rowStride > rowBytes + maxRowPadding) {
        return "a page of " + size() + " pixels in rows of " + std::to_string(page.rowStride) +
               " bytes";
    }
    // For 50 rows of 304 bytes this is the page header plus 15,200. The match must be exact, as
    // the reader takes the pixel count from the frame's length and the handler from the header.
    const long long expected =
        static_cast<long long>(sizeof page) + static_cast<long long>(page.rowStride) * page.height;
    if (expected != payloadLength) {
        return "a page of " + size() + " pixels in a frame of " + std::to_string(payloadLength) +
               " bytes";
    }
    return {};
}

// Blocks until the stream ends, one way or another, and calls the handler on this thread. It reads
// nothing past the end frame and leaves fd open for the caller.
GsStreamEnd readGsFrames(int fd, GsFrameHandler& handler, std::chrono::milliseconds pageLimit)
{
    FrameReader reader(fd, handler, pageLimit);
    return reader.run();
}
