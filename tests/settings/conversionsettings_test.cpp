/*
 * Checks how the dialog's texts and profiles become conversion settings and how book details are
 * chosen. Page ranges and numbers are parsed leniently: unreadable text leaves a range bound
 * unchanged or gives zero for a number, and nothing is reported. A profile overwrites its own
 * fields and leaves the others, so profiles can be applied one after another to the same settings.
 * chooseInputDefaults fills paths, texts and pages from an input, and bookTexts later recovers the
 * full texts that the limited fields may have cut.
 */
#include "settings/conversionsettings.h"

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

TEST(ParsePageRange, ScansLikeIntDashInt)
{
    // Every case starts from the range 1-20 of a 20-page document.
    const std::tuple<const char16_t*, int, int> cases[] = {
        {u"7", 7, 20},
        {u"abc", 1, 20},
        {u"3-2", 3, 2},
        {u"2- 9", 2, 9},
        {u"2 -9", 2, 20},
        {u"5-", 5, 20},
        {u" 4-6", 4, 6},
        {u"+2--3", 2, -3},
        {u"", 1, 20},
        {u"1--1", 1, -1},
        {u"-", 1, 20},
        {u"0-5", 0, 5},
        {u"99999999999-1", 2147483647, 1},
    };
    for (const auto& [text, first, last] : cases) {
        SCOPED_TRACE(platform::toUtf8(text));
        // Both bounds are set anew for each text, so a result of 1 or 20 can mean that the parser
        // left it alone.
        std::int32_t firstPage = 1;
        std::int32_t lastPage = 20;
        parsePageRange(text, firstPage, lastPage);
        EXPECT_EQ(firstPage, first);
        EXPECT_EQ(lastPage, last);
    }
    // The -1 is written with its sign after the dash, and the case "1--1" above reads the same
    // text back.
    EXPECT_EQ(formatPageRange(1, -1), u"1--1");
}

TEST(EditNumbers, TakeTheLeadingNumberOrZero)
{
    // Reading stops at the first character that does not fit, so "7.9" gives 7 without rounding.
    const std::tuple<const char16_t*, int> ints[] = {
        {u"584", 584}, {u"abc", 0}, {u" 12px", 12}, {u"-3", -3}, {u"", 0}, {u"7.9", 7}};
    for (const auto& [text, value] : ints) {
        SCOPED_TRACE(platform::toUtf8(text));
        EXPECT_EQ(readEditInt(text), value);
    }
    // An exponent counts only with digits after it: "1e2" is 100, but "1e" is 1. The words for
    // infinity and not-a-number give zero, and so does 1e99, which no float can hold.
    const std::tuple<const char16_t*, float> floats[] = {{u"0.0", 0.0f},
                                                         {u"0.1", 0.1f},
                                                         {u"12.5%", 12.5f},
                                                         {u".5", 0.5f},
                                                         {u"abc", 0.0f},
                                                         {u"1e2", 100.0f},
                                                         {u"1e", 1.0f},
                                                         {u"inf", 0.0f},
                                                         {u"nan", 0.0f},
                                                         {u"1e99", 0.0f},
                                                         {u"-2", -2.0f}};
    for (const auto& [text, value] : floats) {
        SCOPED_TRACE(platform::toUtf8(text));
        EXPECT_EQ(readEditFloat(text), value);
    }
}

TEST(Profiles, SetTheirFieldsAndLeaveTheOthers)
{
    ConversionSettings settings = defaultSettings();
    settings.useGhostscript = 1;
    settings.noToc = 1;
    // Unlike the defaults of 5 and 0, the values 9 and 3 would reveal a profile that resets these
    // two fields.
    settings.joinPadding = 9;
    settings.filterIndex = 3;
    settings.trimOdd = {1, 2, 3, 4};
    settings.firstPage = 4;
    platform::setText(settings.title, u"Kept");
    const ConversionSettings before = settings;

    applyProfile(settings, *findProfile(u"comic-landscape"));
    EXPECT_EQ(settings.thicken, 2);
    EXPECT_EQ(settings.colorCount, 8);
    EXPECT_EQ(settings.rotation, -90);
    EXPECT_EQ(settings.splitPages, 0);
    EXPECT_EQ(settings.useGhostscript, before.useGhostscript);
    EXPECT_EQ(settings.noToc, before.noToc);
    EXPECT_EQ(settings.joinPadding, before.joinPadding);
    EXPECT_EQ(settings.filterIndex, before.filterIndex);
    EXPECT_EQ(settings.trimOdd, before.trimOdd);
    EXPECT_EQ(settings.firstPage, before.firstPage);
    EXPECT_EQ(platform::textView(settings.title), u"Kept");

    // Applied on top of the first profile without a reset: the rotation goes from -90 to 0 only
    // because this profile sets it too.
    applyProfile(settings, *findProfile(u"fit truecolor"));
    EXPECT_FALSE(settings.grayscale);
    EXPECT_TRUE(settings.stretch);
    EXPECT_EQ(settings.scaleMode, 1);
    EXPECT_EQ(settings.joinPages, 0);
    EXPECT_EQ(settings.rotation, 0);
    applyProfile(settings, *findProfile(u"2col"));
    EXPECT_EQ(settings.twoColumn, 1);
    // Names are matched with their case: "landscape" is a profile, "Landscape" is not.
    EXPECT_EQ(findProfile(u"Landscape"), nullptr);
}

TEST(Profiles, TheReadingProfilesTurnTheirOptionsOnAndTheOthersOff)
{
    struct Case
    {
        const char16_t* name;
        ColumnMode columnMode;
        bool stripHeaders;
        CutMode cutMode;
        bool skipBlank;
        LevelsMode levelsMode;
        bool fitWhole;
    };
    const Case cases[] = {
        {u"paper", columnsAuto, true, cutLeastInk, true, levelsOff, false},
        {u"book", columnsFixed, true, cutLeastInk, true, levelsOff, false},
        {u"slides", columnsFixed, false, cutAtHeight, false, levelsOff, true},
        {u"scan", columnsFixed, false, cutAtHeight, true, levelsAuto, false},
        // Today's profiles, chosen after a reading one, turn every reading option off again.
        {u"landscape", columnsFixed, false, cutAtHeight, false, levelsOff, false},
        {u"2col", columnsFixed, false, cutAtHeight, false, levelsOff, false},
    };
    // Shared by all rounds on purpose. A profile that forgot to switch off an option would inherit
    // it from the round before, as with the automatic levels of "scan" when "landscape" follows.
    ConversionSettings settings = defaultSettings();
    for (const Case& c : cases) {
        SCOPED_TRACE(platform::toUtf8(c.name));
        const Profile* profile = findProfile(c.name);
        ASSERT_NE(profile, nullptr);
        applyProfile(settings, *profile);
        EXPECT_EQ(settings.columnMode, c.columnMode);
        EXPECT_EQ(settings.stripHeaders, c.stripHeaders);
        EXPECT_EQ(settings.cutMode, c.cutMode);
        EXPECT_EQ(settings.skipBlank, c.skipBlank);
        EXPECT_EQ(settings.levelsMode, c.levelsMode);
        EXPECT_EQ(settings.fitWhole, c.fitWhole);
        // Compared with the profile's own value, since the table above does not list it.
        EXPECT_EQ(settings.twoColumn, profile->twoColumn);
    }
    // The slides are never joined or split; the book is read in one column.
    EXPECT_EQ(findProfile(u"slides")->joinPages, 0);
    EXPECT_EQ(findProfile(u"slides")->splitPages, 0);
    EXPECT_EQ(findProfile(u"book")->twoColumn, 0);
}

TEST(DefaultSettings, AreTheFreshDialog)
{
    const ConversionSettings s = defaultSettings();
    EXPECT_EQ(s.thicken, 3);
    EXPECT_EQ(s.colorCount, 4);
    EXPECT_TRUE(s.grayscale);
    EXPECT_EQ(s.rotation, -90);
    EXPECT_EQ(s.pageWidth, 584);
    EXPECT_EQ(s.pageHeight, 754);
    EXPECT_EQ(s.joinPadding, 5);
    EXPECT_EQ(s.filterIndex, 0);
    // An empty initializer gives four zeros, that is, no trimming on any side.
    EXPECT_EQ(s.trimEven, (std::array<float, 4>{}));
    EXPECT_EQ(s.overlap, 0.0f);
    EXPECT_TRUE(s.inputPath.empty());
}

TEST(ChooseInputDefaults, FillsTheFieldsFromTheDocument)
{
    // The extension is looked for after the last slash only: "/home/v1.2/notes" gains ".lrf" and
    // its folder keeps the dot. Of "a.b.pdf" just the last part is replaced, which gives
    // "a.b.lrf". Slashes at the end are dropped before the name is taken.
    const std::tuple<const char*,
                     const char16_t*,
                     const char16_t*,
                     const char16_t*,
                     const char16_t*,
                     const char16_t*>
        cases[] = {
            // what, input, document title, expected output, expected title, expected author
            {"no title: file name",
             u"/docs/report.pdf",
             u"",
             u"/docs/report.lrf",
             u"report",
             u"Author"},
            {"document title wins", u"/d/a.b.pdf", u"Real", u"/d/a.b.lrf", u"Real", u"Author"},
            {"dot in folder only",
             u"/home/v1.2/notes",
             u"",
             u"/home/v1.2/notes.lrf",
             u"notes",
             u"Author"},
            {"no folder", u"comic.cbz", u"", u"comic.lrf", u"comic", u"Author"},
            {"a folder given with a trailing slash: its book beside it",
             u"/comics/vol1//",
             u"vol1",
             u"/comics/vol1.lrf",
             u"vol1",
             u"Author"},
        };
    for (const auto& [what, input, docTitle, output, title, author] : cases) {
        SCOPED_TRACE(what);
        ConversionSettings s = defaultSettings();
        // A value left from an earlier input, which the new choice has to clear.
        platform::setText(s.publisher, u"old");
        chooseInputDefaults(s, input, u"", docTitle, u"Subject", 20);
        EXPECT_EQ(s.inputPath, input);
        EXPECT_EQ(s.outputPath, output);
        EXPECT_EQ(platform::textView(s.title), title);
        EXPECT_EQ(platform::textView(s.author), author);
        EXPECT_EQ(platform::textView(s.category), u"Subject");
        EXPECT_TRUE(platform::textView(s.publisher).empty());
        EXPECT_EQ(s.firstPage, 1);
        EXPECT_EQ(s.lastPage, 20);
    }
    ConversionSettings s;
    // The field keeps 255 of the 300 characters. A page count of -1 is taken over as the last
    // page.
    chooseInputDefaults(s, u"/x/y.ps", u"Ann", std::u16string(300, u'T'), u"", -1);
    EXPECT_EQ(platform::textView(s.author), u"Ann");
    EXPECT_EQ(platform::textView(s.title).size(), 255u);
    EXPECT_EQ(s.lastPage, -1);
}

TEST(BookTexts, AreTheWholeTextsWhileTheFieldsHoldTheirStartAndNoPlaceholder)
{
    // Longer than the 255 characters the title field keeps, so the full text can only come from
    // outside the field.
    const std::u16string longTitle(300, u'T');
    const auto chosen = [&](std::u16string_view author) {
        ConversionSettings s = defaultSettings();
        chooseInputDefaults(s, u"/x/y.pdf", author, longTitle, u"Subject", 3);
        return s;
    };
    // The dialog writes its edits into the fields alone.
    const auto edited =
        [](ConversionSettings s, std::u16string_view title, std::u16string_view author) {
            platform::setText(s.title, title);
            platform::setText(s.author, author);
            return s;
        };
    // A field that still holds the start of the document's text yields the whole of it, here all
    // 300 letters. Once edited, the field counts by itself, even when it was emptied, although an
    // empty text is the start of any other. "Author" in the field is dropped as the placeholder
    // unless the document itself named its author so.
    const std::tuple<const char*, ConversionSettings, std::u16string, std::u16string> cases[] = {
        {"a document without author", chosen(u""), longTitle, u""},
        {"an author named Author", chosen(u"Author"), longTitle, u"Author"},
        {"a document's author", chosen(u"Ann"), longTitle, u"Ann"},
        {"a changed field wins", edited(chosen(u""), u"Mine", u"Bob"), u"Mine", u"Bob"},
        {"a field emptied", edited(chosen(u"Ann"), u"", u""), u"", u""},
        {"fields alone, the placeholder too",
         edited(defaultSettings(), u"Set", u"Author"),
         u"Set",
         u""},
    };
    for (const auto& [what, settings, title, author] : cases) {
        SCOPED_TRACE(what);
        const WholeTexts texts = bookTexts(settings);
        EXPECT_EQ(texts.title, title);
        EXPECT_EQ(texts.author, author);
        EXPECT_EQ(texts.publisher, u"");
    }
    EXPECT_EQ(bookTexts(chosen(u"")).category, u"Subject");
}
