/*
 * Tests the reader of a stream of frames that a helper process sends through a pipe, and the
 * packing of words into such frames. The builders put raw headers before payloads, so a case can
 * state a length or a field that does not fit its data. StreamPipe holds the finished stream,
 * readGsFrames takes it from there and calls a RecordingHandler for pages and messages, and the
 * returned GsStreamEnd tells how the stream ended. The last test skips that loop: it writes words
 * with writeGsWords, then takes the frame apart with checkGsFrame and readGsWords.
 */
#include "input/gsframes.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using How = GsStreamEnd::How;

// Copies the object as it lies in memory, so the frames carry the machine's own byte order and
// struct layout.
std::string bytesOf(const void* data, std::size_t size)
{
    return std::string(static_cast<const char*>(data), size);
}

// The length is a separate argument and is not checked against the payload, which lets a case
// announce more bytes than it sends.
std::string frame(std::uint32_t kind, std::uint32_t length, const std::string& payload)
{
    const GsFrameHeader header{kind, length};
    return bytesOf(&header, sizeof header) + payload;
}

// A page frame with this header, its rows (rowStride x height bytes) and extra bytes after them
// that its length counts.
std::string pageFrame(const GsPageHeader& head, const std::string& extra = "")
{
    // The handler looks for this 0x80 in the last byte of the rows. The cast makes the
    // multiplication run in size_t rather than in 32 bits.
    const std::string rows(static_cast<std::size_t>(head.rowStride) * head.height, '\x80');
    const std::string payload = bytesOf(&head, sizeof head) + rows + extra;
    return frame(static_cast<std::uint32_t>(GsFrameKind::page),
                 static_cast<std::uint32_t>(payload.size()),
                 payload);
}

// The same for grey pixels.
std::string pageFrame(std::int32_t page,
                      std::int32_t width,
                      std::int32_t height,
                      std::int32_t rowStride,
                      const std::string& extra = "")
{
    return pageFrame(GsPageHeader{page, width, height, rowStride, 1}, extra);
}

// The payload is the result alone, four bytes, which is why an end frame of five bytes is refused.
std::string doneFrame(std::int32_t result)
{
    return frame(static_cast<std::uint32_t>(GsFrameKind::done),
                 sizeof result,
                 bytesOf(&result, sizeof result));
}

std::string messageFrame(const std::string& text)
{
    return frame(static_cast<std::uint32_t>(GsFrameKind::message),
                 static_cast<std::uint32_t>(text.size()),
                 text);
}

// Records what the reader hands on; its page answer and the time it takes are chosen.
struct RecordingHandler : GsFrameHandler
{
    bool stopRequested() const override { return false; }
    // The page is recorded before the answer is given, so a page that the handler refuses still
    // appears in pages.
    std::int32_t page(const GsPageHeader& page, const unsigned char* pixels) override
    {
        pages.push_back(page.page);
        // The last byte of the last row shows that the whole block arrived, padding included: for
        // 3 x 2 pixels in rows of 8 bytes it is index 15.
        EXPECT_EQ(pixels[static_cast<std::size_t>(page.rowStride) * page.height - 1], 0x80);
        std::this_thread::sleep_for(pageTime);
        return answer;
    }
    // Stores a copy of the text, so the record does not depend on how long the view stays valid.
    void message(std::string_view text) override { messages.emplace_back(text); }

    std::vector<std::int32_t> pages;
    std::vector<std::string> messages;
    std::int32_t answer = 0;
    std::chrono::milliseconds pageTime{0};
};

// A non-blocking pipe holding bytes, its writing end closed unless keepOpen.
class StreamPipe
{
public:
    // The whole stream is written before anything reads it. It must therefore fit into the pipe's
    // buffer, or the non-blocking write comes up short and the check fails.
    StreamPipe(const std::string& bytes, bool keepOpen)
    {
        EXPECT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
        EXPECT_EQ(::write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // With the writing end closed, the reader meets the end of the stream after the last byte;
        // left open, it meets silence instead, which the time limit has to end.
        if (!keepOpen) {
            ::close(ends[1]);
            // Keeps the destructor from closing the descriptor a second time, when its number may
            // already belong to another file.
            ends[1] = -1;
        }
    }
    ~StreamPipe()
    {
        for (const int fd : ends) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    // A copy would close the same two descriptors again.
    StreamPipe(const StreamPipe&) = delete;
    StreamPipe& operator=(const StreamPipe&) = delete;
    // The pipe keeps ownership; the reader only borrows the descriptor and must be done with it
    // before the pipe is destroyed.
    int output() const { return ends[0]; }

private:
    int ends[2] = {-1, -1};
};

} // namespace

TEST(GsFrames, ReaderHandsOnGoodFramesAndRefusesWhatCannotBeTheHelpers)
{
    // This frame is 36 bytes: 8 of frame header, 20 of page header and 8 of rows. Hence "tail"
    // makes the payload 32 bytes, substr(8, 24) gives a payload four bytes short of its rows, and
    // dropping the last byte cuts inside the rows.
    const std::string good = pageFrame(1, 4, 2, 4);
    // A stream that stops between two frames counts as ended, even when it is empty; one that
    // stops within a frame is truncated. Padding of 5 bytes a row passes (width 3, stride 8),
    // while 65 bytes are refused. The oversized message sends only its header and is still damaged
    // rather than truncated, so the length is judged before any payload is awaited. Pages that
    // came before the damage stay handed on.
    const std::tuple<const char*, std::string, How, std::string, std::vector<std::int32_t>>
        cases[] = {
            // what, stream, how it ends, the problem, pages handed on
            {"pages, a message and the end",
             good + messageFrame("note") + pageFrame(2, 3, 2, 8) + doneFrame(1) + "ignored",
             How::done,
             "",
             {1, 2}},
            {"page with trailing bytes",
             pageFrame(1, 4, 2, 4, "tail"),
             How::damaged,
             "a page of 4 x 2 pixels in a frame of 32 bytes",
             {}},
            {"page frame shorter than its rows",
             frame(1, 24, good.substr(8, 24)),
             How::damaged,
             "a page of 4 x 2 pixels in a frame of 24 bytes",
             {}},
            {"rows narrower than the page",
             pageFrame(1, 4, 2, 3),
             How::damaged,
             "a page of 4 x 2 pixels in rows of 3 bytes",
             {}},
            {"rows padded beyond a machine word",
             pageFrame(1, 4, 1, 4 + 65),
             How::damaged,
             "a page of 4 x 1 pixels in rows of 69 bytes",
             {}},
            {"page numbered 0", pageFrame(0, 4, 2, 4), How::damaged, "a page numbered 0", {}},
            {"two bytes a pixel",
             pageFrame(GsPageHeader{1, 4, 2, 8, 2}),
             How::damaged,
             "a page of 4 x 2 pixels, 2 bytes each",
             {}},
            {"colour", pageFrame(GsPageHeader{1, 4, 2, 12, 3}), How::ended, "", {1}},
            {"page frame too short for its header",
             frame(1, 12, std::string(12, '\0')),
             How::damaged,
             "a page frame of 12 bytes",
             {}},
            {"end frame of the wrong size",
             frame(3, 5, "12345"),
             How::damaged,
             "an end frame of 5 bytes",
             {}},
            {"result no render gives", doneFrame(7), How::damaged, "the result 7", {}},
            {"message beyond its limit",
             frame(2, maxMessageFrame + 1, ""),
             How::damaged,
             "a message of 65537 bytes",
             {}},
            {"unknown kind", frame(0, 0, ""), How::damaged, "a frame of unknown kind 0", {}},
            {"words among the pages",
             good + frame(4, 4, std::string(4, '\1')),
             How::damaged,
             "a text pass's words among the pages",
             {1}},
            {"nothing", "", How::ended, "", {}},
            {"end without a done frame", good, How::ended, "", {1}},
            {"cut inside a header", good + good.substr(0, 5), How::truncated, "", {1}},
            {"cut inside the rows", good.substr(0, good.size() - 1), How::truncated, "", {}},
        };
    for (const auto& [what, stream, how, problem, pages] : cases) {
        SCOPED_TRACE(what);
        const StreamPipe pipe(stream, false);
        RecordingHandler handler;
        const GsStreamEnd end = readGsFrames(pipe.output(), handler);
        EXPECT_EQ(end.how, how);
        EXPECT_EQ(end.problem, problem);
        EXPECT_EQ(handler.pages, pages);
        // These values belong to the one case that ends in done, with its result 1 and the message
        // "note". Another such case would need the same values or columns of its own.
        if (how == How::done) {
            EXPECT_EQ(end.result, 1);
            EXPECT_EQ(handler.messages, std::vector<std::string>{"note"});
        }
    }
}

TEST(GsFrames, ReaderGivesUpOnAPageThatTakesLongerThanTheLimit)
{
    using std::chrono::milliseconds;
    const std::string page = pageFrame(1, 4, 2, 4);
    // The writing end stays open in each case, so silence can be ended only by the limit of 150
    // ms. The slow job spends 250 ms on each of two pages, 500 ms in all, and must still reach
    // done because the limit covers waiting for the helper, not the handler's work.
    const std::tuple<const char*, std::string, milliseconds, How, std::vector<std::int32_t>>
        cases[] = {
            // what, stream (the helper then sends nothing), the handler's time, end, pages
            {"nothing comes", "", milliseconds(0), How::timedOut, {}},
            {"a page, then silence", page, milliseconds(0), How::timedOut, {1}},
            {"messages, then silence", messageFrame("text"), milliseconds(0), How::timedOut, {}},
            // The job's own time over a page is not the helper's.
            {"a slow job",
             page + pageFrame(2, 4, 2, 4) + doneFrame(0),
             milliseconds(250),
             How::done,
             {1, 2}},
        };
    for (const auto& [what, stream, pageTime, how, pages] : cases) {
        SCOPED_TRACE(what);
        const StreamPipe pipe(stream, true);
        RecordingHandler handler;
        handler.pageTime = pageTime;
        const auto start = std::chrono::steady_clock::now();
        const GsStreamEnd end = readGsFrames(pipe.output(), handler, milliseconds(150));
        EXPECT_EQ(end.how, how);
        EXPECT_EQ(handler.pages, pages);
        // Holds for each case: the silent ones wait out the full limit, and the slow job sleeps
        // longer than that in its handler.
        EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(150));
    }
}

TEST(GsFrames, ReaderEndsWithTheHandlersAnswerOrItsStop)
{
    struct StoppingHandler : RecordingHandler
    {
        // Asks for a stop as soon as one page is recorded, so the first page is let through and
        // the second, already waiting in the pipe, must not be handed on.
        bool stopRequested() const override { return !pages.empty(); }
    };
    const std::string stream = pageFrame(1, 4, 2, 4) + pageFrame(2, 4, 2, 4) + doneFrame(0);
    {
        const StreamPipe pipe(stream, false);
        RecordingHandler refusing;
        // A non-zero answer from page ends the reading, and the same number comes back as the
        // result; the done frame's 0 is never reached.
        refusing.answer = 2;
        const GsStreamEnd end = readGsFrames(pipe.output(), refusing);
        EXPECT_EQ(end.how, How::refused);
        EXPECT_EQ(end.result, 2);
        EXPECT_EQ(refusing.pages, std::vector<std::int32_t>{1});
    }
    // The writing end is left open here, so the end of the stream cannot be what stops the reader.
    const StreamPipe pipe(stream, true);
    StoppingHandler stopping;
    EXPECT_EQ(readGsFrames(pipe.output(), stopping).how, How::stopped);
    EXPECT_EQ(stopping.pages, std::vector<std::int32_t>{1});
}

TEST(GsFrames, WordsComeThroughWholeAndDamagedOnesAreRefused)
{
    // The texts test the count of UTF-16 units: the first is four units with a ligature in front,
    // the second a single character that takes two units. The turn of -90 checks that the sign
    // survives.
    const std::vector<SourceWord> words = {{1, 2, 3, 4, u"\uFB01rst", true, 0},
                                           {5, 6, 7, 8, u"\U0001D400", false, -90}};
    int ends[2];
    // Unlike StreamPipe this pipe blocks, and nothing reads until writeGsWords has returned, so
    // the frame has to fit into the pipe's buffer.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ASSERT_TRUE(writeGsWords(ends[1], 7, words));
    ::close(ends[1]);
    std::string stream(1 << 12, '\0');
    // One read is enough, because the small frame is already complete in the pipe and fits into
    // the 4096 bytes; the string is then cut to what came.
    stream.resize(static_cast<std::size_t>(::read(ends[0], stream.data(), stream.size())));
    ::close(ends[0]);
    // Fatal, since the memcpy below would otherwise read past the end of the string.
    ASSERT_GE(stream.size(), sizeof(GsFrameHeader));
    GsFrameHeader header;
    std::memcpy(&header, stream.data(), sizeof header);
    EXPECT_EQ(header.kind, static_cast<std::uint32_t>(GsFrameKind::words));
    EXPECT_EQ(checkGsFrame(header), "");
    const std::string payload = stream.substr(sizeof header);
    // The header's length counts the payload only, without the header's own 8 bytes.
    ASSERT_EQ(payload.size(), header.length);
    std::int32_t page = 0;
    std::vector<SourceWord> read;
    EXPECT_EQ(readGsWords(payload, page, read), "");
    EXPECT_EQ(page, 7);
    // Fatal, because the loop uses the same index for words and would run past it if more came
    // back.
    ASSERT_EQ(read.size(), 2u);
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(std::tie(read[i].left, read[i].top, read[i].right, read[i].bottom),
                  std::tie(words[i].left, words[i].top, words[i].right, words[i].bottom));
        EXPECT_EQ(read[i].text, words[i].text);
        EXPECT_EQ(read[i].startsLine, words[i].startsLine);
        EXPECT_EQ(read[i].turn, words[i].turn);
    }

    // The first number is the page and the last one the text's length. It claims 1000 units, but
    // the frame ends right after it, so the length must be checked before the text is taken.
    const std::int32_t longText[8] = {1, 0, 0, 1, 1, 0, 0, 1000};
    // The third case keeps the page number and 20 bytes more, which ends inside the first word's
    // fixed numbers, before its text.
    const std::tuple<const char*, std::string, std::string> damaged[] = {
        {"no page number", payload.substr(0, 2), "a words frame of 2 bytes"},
        {"page 0", std::string(4, '\0'), "words of a page numbered 0"},
        {"word cut short", payload.substr(0, 4 + 20), "a word cut short"},
        {"text beyond the frame",
         std::string(reinterpret_cast<const char*>(longText), sizeof longText),
         "a word's text of 1000 units"},
    };
    for (const auto& [what, bytes, problem] : damaged) {
        SCOPED_TRACE(what);
        EXPECT_EQ(readGsWords(bytes, page, read), problem);
    }
    // One byte over the limit of 16777216 is refused from the header alone, with no payload
    // needed.
    EXPECT_EQ(checkGsFrame(GsFrameHeader{4, maxWordsFrame + 1}), "a words frame of 16777217 bytes");
}
