/*
 * Pins down the text helpers: cutting UTF-16 by code units, filling the fixed Text256 buffer,
 * converting to and from UTF-8, printf-like formatting and passing an error to the installed sink.
 * Limits count code units, but a cut must not split a surrogate pair, so a result can end one unit
 * short of its limit.
 */
#include "platform/text.h"

#include <tuple>

#include <gtest/gtest.h>

#include "platform/errorsink.h"
#include "tests/fixtures/testsupport.h"

TEST(CutUtf16, NeverEndsInHalfASurrogatePair)
{
    const std::u16string pair = u"\U0001F600"; // two code units
    const std::tuple<const char*, std::u16string, std::size_t, std::size_t> cases[] = {
        {"short text is kept", u"abc", 5, 3},
        {"cut between plain units", u"abcdef", 4, 4},
        {"pair straddling the cut is dropped whole", u"ab" + pair, 3, 2},
        {"pair ending at the cut is kept", u"ab" + pair, 4, 4},
    };
    for (const auto& [what, text, limit, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(platform::cutUtf16(text, limit).size(), expected);
    }
}

TEST(SetText, CutsAt255UnitsAndTerminates)
{
    platform::Text256 text{};
    std::u16string longText(300, u'x');
    platform::setText(text, longText);
    EXPECT_EQ(platform::textView(text).size(), 255u);
    EXPECT_EQ(text[255], u'\0');
    // Units 254 and 255 become one surrogate pair. A cut at 255 would keep only its first half, so
    // the whole pair goes and 254 units remain.
    longText.replace(254, 2, u"\U0001F600");
    platform::setText(text, longText);
    EXPECT_EQ(platform::textView(text).size(), 254u);
}

TEST(Utf8, RoundTripsAndReplacesMalformedInput)
{
    const std::u16string text = u"Gr\u00FC\u00DFe \u4E16\U0001F600";
    EXPECT_EQ(platform::fromUtf8(platform::toUtf8(text)), text);
    EXPECT_EQ(platform::toUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
    // 0xC3 needs a continuation byte and z is none, so only 0xC3 is replaced and z survives; 0xFF
    // can start no sequence.
    EXPECT_EQ(platform::fromUtf8("a\xC3z\xFF"), u"a\uFFFDz\uFFFD");
    // Each byte of the unfinished sequence gets its own replacement character.
    EXPECT_EQ(platform::fromUtf8("\xE2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(platform::fromUtf8("\xC0\xAF"), u"\uFFFD\uFFFD"); // overlong '/'
}

TEST(FormatMessage, FormatsLikePrintfWithUtf16Texts)
{
    EXPECT_EQ(platform::formatMessage(u"Cannot open %s as a pdf file\n", u"/t/a b.pdf"),
              u"Cannot open /t/a b.pdf as a pdf file\n");
    EXPECT_EQ(platform::formatMessage(u"%hs: %d%% %04d|%-3d|%x", "zip", 50, 7, 2, 255),
              u"zip: 50% 0007|2  |ff");
    EXPECT_EQ(platform::formatMessage(u"%ld %c %s", 1234567890123L, 'Q', nullptr),
              u"1234567890123 Q (null)");
    // A percent sign with nothing after it stays as text.
    EXPECT_EQ(platform::formatMessage(u"50%"), u"50%");
}

TEST(FormatMessage, CutsAt1255Units)
{
    const std::u16string longText(2000, u'y');
    EXPECT_EQ(platform::formatMessage(u"%s", longText.c_str()).size(), 1255u);
}

TEST(ReportError, ShowsThroughTheInstalledSinkAndReturnsOne)
{
    fixtures::RecordingErrorSink sink;
    EXPECT_EQ(reportError(u"error %d with rar file\n", 22), 1);
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"error 22 with rar file\n"});
}
