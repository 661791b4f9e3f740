#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "output/docoutputter.h"

// A book text made safe for a reader's file: UTF-8 without control characters (C0, DEL, C1)
// and without the noncharacters U+FFFE and U+FFFF; a lone surrogate becomes U+FFFD. Tabs and
// line breaks become spaces, which is how a reader shows them in a title.
std::string cleanText(std::u16string_view text);

// cleanText with &, <, >, " and ' escaped, for XML text and attribute values.
std::string xmlText(std::u16string_view text);

// A well-formed BCP 47 language tag ("en", "pt-BR", "zh-Hant-TW", "x-private") in its usual
// case (language lower, script title, region upper case); nullopt for anything else. The tag
// is checked against the grammar, not against the registry of subtags.
std::optional<std::string> languageTag(std::string_view text);

// The table of contents an outputter writes: the nested entries the engine gave, or, when it
// gave none, one top-level entry per page that came with a label. Every page number lies within
// 1..pageCount and no entry is more than one level below the one before it (the first is at
// level 0), so the formats that nest by structure (EPUB, PDF) can keep every entry.
class BookContents
{
public:
    // A page's label from addPage (1-based page; null: none).
    void notePage(std::int32_t page, const char16_t* label);
    void set(std::vector<ContentsEntry> entries);
    std::vector<ContentsEntry> entries(std::int32_t pageCount) const;

private:
    std::vector<ContentsEntry> given;
    std::vector<ContentsEntry> labels;
    bool wasSet = false;
};

// The book texts finish() passes on, kept by the outputters that write them at close().
struct BookTexts
{
    std::u16string author;
    std::u16string title;
    std::u16string category;
    std::u16string publisher;
};

// An outputter of a format that writes the book texts and the nested contents itself (CBZ's
// ComicInfo.xml, EPUB, PDF): keeps what finish() and setContents() give for close().
class BookOutputter : public DocOutputter
{
public:
    using DocOutputter::DocOutputter;

    void setContents(std::vector<ContentsEntry> entries) override;
    std::int32_t finish(const unsigned char* thumbnailBytes,
                        std::int32_t thumbnailByteCount,
                        std::u16string_view author,
                        std::u16string_view title,
                        std::u16string_view category,
                        std::u16string_view publisher) override;

protected:
    BookContents contents;
    BookTexts texts;
};
