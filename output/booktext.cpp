/*
 * Turns UTF-16 book texts into UTF-8 and gathers what an outputter needs before it can write the
 * end of its book. One character loop feeds both text functions, which differ only in what they
 * append for a character. Page labels and a given contents list are stored apart as they arrive.
 * entries() then picks one of them and corrects levels and pages on a copy, so the stored lists
 * stay as they came.
 */
#include "output/booktext.h"

#include <algorithm>

#include "platform/text.h"

namespace {

template <typename Emit>
void eachCharacter(std::u16string_view text, Emit emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra increment skips the
            // low half, which would otherwise come round again as a lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Must come before the control character test, which would drop these three and run the
        // neighbouring words together.
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            c = u' ';
        }
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFE || c == 0xFFFF) {
            continue;
        }
        emit(c);
    }
}

} // namespace

std::string cleanText(std::u16string_view text)
{
    std::string out;
    eachCharacter(text, [&](char32_t c) { platform::appendUtf8(out, c); });
    return out;
}

std::string xmlText(std::u16string_view text)
{
    std::string out;
    eachCharacter(text, [&](char32_t c) {
        switch (c) {
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        case U'"':
            out += "&quot;";
            break;
        case U'\'':
            out += "&apos;";
            break;
        default:
            platform::appendUtf8(out, c);
        }
    });
    return out;
}

void BookContents::notePage(std::int32_t page, const char16_t* label)
{
    if (label != nullptr) {
        labels.push_back({label, 0, page});
    }
}

void BookContents::set(std::vector<ContentsEntry> entries)
{
    given = std::move(entries);
    wasSet = true;
}

std::vector<ContentsEntry> BookContents::entries(std::int32_t pageCount) const
{
    std::vector<ContentsEntry> out = wasSet ? given : labels;
    // Starting at -1 caps the first entry at level 0. Levels 2, 2, 0, 3 become 0, 1, 0, 1.
    std::int32_t previous = -1;
    for (ContentsEntry& entry : out) {
        entry.level = std::clamp(entry.level, 0, previous + 1);
        // The inner max keeps the upper bound at 1 or more, since std::clamp is undefined when its
        // bounds cross.
        entry.outputPage = std::clamp(entry.outputPage, 1, std::max(pageCount, 1));
        previous = entry.level;
    }
    return out;
}

void BookOutputter::setContents(std::vector<ContentsEntry> entries)
{
    contents.set(std::move(entries));
}

std::int32_t BookOutputter::finish(const unsigned char* /*thumbnailBytes*/,
                                   std::int32_t /*thumbnailByteCount*/,
                                   std::u16string_view author,
                                   std::u16string_view title,
                                   std::u16string_view category,
                                   std::u16string_view publisher)
{
    texts = {std::u16string(author),
             std::u16string(title),
             std::u16string(category),
             std::u16string(publisher)};
    return 0;
}
