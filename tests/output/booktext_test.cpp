/*
 * Checks the helpers for a book's text: strings made fit for XML, the table of contents, and
 * language tags. The text and tag tests run tables of input and expected output. The contents
 * tests flatten the entries to plain tuples, so that a whole table compares at once.
 */
#include "output/booktext.h"

#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

TEST(XmlText, EscapesMarkupAndDropsWhatXmlCannotHold)
{
    // The explicit length in the NUL case keeps the text from ending at the NUL. A lone surrogate
    // half becomes U+FFFD, the bytes EF BF BD.
    const std::tuple<const char*, std::u16string, std::string> cases[] = {
        {"markup", u"A & <B> \"c\" 'd'", "A &amp; &lt;B&gt; &quot;c&quot; &apos;d&apos;"},
        {"controls dropped, breaks become spaces",
         std::u16string(u"a\u0001b\u007F\u0085c\td\ne", 10),
         "abc d e"},
        {"noncharacters dropped", u"x\uFFFEy\uFFFFz", "xyz"},
        {"pair kept, lone halves replaced",
         u"\u00E9\U0001F600|" + std::u16string(1, char16_t(0xD800)) + u"|" +
             std::u16string(1, char16_t(0xDC00)),
         "\xC3\xA9\xF0\x9F\x98\x80|\xEF\xBF\xBD|\xEF\xBF\xBD"},
        {"NUL inside", std::u16string(u"a\0b", 3), "ab"},
    };
    for (const auto& [what, text, expected] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(xmlText(text), expected);
    }
    // cleanText drops a control character too, but leaves markup as it is.
    EXPECT_EQ(cleanText(u"A & <B>\u0002"), "A & <B>");
}

namespace {

using Entries = std::vector<std::tuple<std::u16string, std::int32_t, std::int32_t>>;

Entries flat(const std::vector<ContentsEntry>& entries)
{
    Entries out;
    for (const ContentsEntry& e : entries) {
        out.emplace_back(e.title, e.level, e.outputPage);
    }
    return out;
}

} // namespace

TEST(BookContents, UsesThePageLabelsOnlyUntilTheEngineGivesTheContents)
{
    BookContents contents;
    contents.notePage(1, u"One");
    // A null label adds no entry, so page 2 is missing below.
    contents.notePage(2, nullptr);
    contents.notePage(3, u"Three");
    EXPECT_EQ(flat(contents.entries(3)), (Entries{{u"One", 0, 1}, {u"Three", 0, 3}}));
    contents.set({});
    EXPECT_EQ(flat(contents.entries(3)), Entries{}); // an empty table given is kept empty
}

TEST(BookContents, KeepsEveryEntryNestableAndOnAPage)
{
    BookContents contents;
    contents.set({{u"deep first", 2, 1},
                  {u"child", 1, 2},
                  {u"jump", 4, 3},
                  {u"negative", -1, 0},
                  {u"past the end", 0, 99}});
    // A level may be at most one deeper than the entry before it, and the first must be 0: levels
    // 2, 1, 4, -1, 0 become 0, 1, 2, 0, 0. Pages are held to the range 1 to 5, so 0 becomes 1 and
    // 99 becomes 5.
    EXPECT_EQ(flat(contents.entries(5)),
              (Entries{{u"deep first", 0, 1},
                       {u"child", 1, 2},
                       {u"jump", 2, 3},
                       {u"negative", 0, 1},
                       {u"past the end", 0, 5}}));
}

TEST(LanguageTag, TakesWellFormedTagsInTheirUsualCaseAndRefusesTheRest)
{
    const std::tuple<const char*, const char*> good[] = {
        {"en", "en"},
        {"EN-us", "en-US"},
        {"zh-hant-tw", "zh-Hant-TW"},
        {"es-419", "es-419"},
        {"sl-rozaj-biske", "sl-rozaj-biske"},
        {"de-CH-1901", "de-CH-1901"},
        {"zh-yue-HK", "zh-yue-HK"},
        {"en-a-bbb-x-a-ccc", "en-a-bbb-x-a-ccc"},
        {"X-Whatever", "x-whatever"},
        {"tlh", "tlh"},
    };
    for (const auto& [text, expected] : good) {
        SCOPED_TRACE(text);
        EXPECT_EQ(languageTag(text), std::optional<std::string>(expected));
    }
    // Among the rules broken here are subtags longer than 8 characters, empty subtags, an
    // underscore as separator, and a singleton such as a or x with nothing valid after it.
    for (const char* bad : {"",
                            "e",
                            "englishlanguage",
                            "en_US",
                            "en-",
                            "-en",
                            "en--US",
                            "en-US-x",
                            "en-a",
                            "en-a-b",
                            "123",
                            "en US",
                            "d\xC3\xA9",
                            "en-abcdefghi"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(languageTag(bad), std::nullopt);
    }
}
