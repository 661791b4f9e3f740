/*
 * Turns UTF-16 book texts into clean UTF-8, checks and recases language tags, and keeps the
 * contents and texts that an outputter writes when it closes. cleanText and xmlText run the same
 * character filter and differ only in what they append for a character. BookContents collects page
 * labels and a given list side by side and chooses between them only when entries() is called, so
 * the list may arrive after the last page. BookOutputter merely stores what it receives;
 * setContents() and finish() therefore have to run before the close() that reads it.
 */
#include "output/booktext.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/text.h"

namespace {

// Hands emit one whole code point at a time, after pairs are joined and unwanted characters
// replaced or dropped, so the callers deal only with escaping and encoding.
template <typename Emit>
void eachCharacter(std::u16string_view text, Emit emit)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // The bound is tested before text[i + 1] is read; a high surrogate at the very end falls
        // through to the replacement branch.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra ++i skips the low half, which would otherwise be seen again as a
            // lone surrogate.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // Has to come before the control filter, which would drop these three: "a\nb" becomes "a
        // b" and not "ab". A CR LF pair gives two spaces.
        if (c == u'\t' || c == u'\n' || c == u'\r') {
            c = u' ';
        }
        // XML 1.0 cannot carry most C0 controls even as character references, so they are left out
        // here instead of being escaped in xmlText.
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
        // Escaping both kinds of quote lets one result serve as element text and inside attributes
        // quoted either way.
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

namespace {

// True for an empty part, so callers also test the size. The cast matters because the ctype
// functions are undefined for negative char values.
bool allOf(std::string_view part, int (*test)(int))
{
    return std::all_of(part.begin(), part.end(), [test](char c) {
        return test(static_cast<unsigned char>(c)) != 0;
    });
}

bool isAlpha(std::string_view part, std::size_t least, std::size_t most)
{
    return part.size() >= least && part.size() <= most && allOf(part, isalpha);
}

bool isAlphanumeric(std::string_view part, std::size_t least, std::size_t most)
{
    return part.size() >= least && part.size() <= most && allOf(part, isalnum);
}

std::string lowerCase(std::string_view part)
{
    std::string out(part);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    });
    return out;
}

} // namespace

// Splits the tag into lower-case subtags and consumes them from left to right in the order of the
// grammar. Each stage takes only the subtags that fit it, and whatever remains at the end must be
// a private-use part. "ZH-hant-tw" becomes zh, hant, tw and comes out as "zh-Hant-TW".
std::optional<std::string> languageTag(std::string_view text)
{
    // ASCII letters and digits only: isalpha and isalnum in the C locale, which the
    // command line keeps.
    if (text.empty() || text.size() > 255 || !std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
        })) {
        return std::nullopt;
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t dash = text.find('-', start);
        // Without a further dash the count is huge and substr stops at the end of the text. An
        // empty subtag, as in "en--us" or "en-", is kept as an empty part that fits no stage, so
        // the tag is refused.
        parts.push_back(lowerCase(text.substr(start, dash - start)));
        if (dash == std::string_view::npos) {
            break;
        }
        start = dash + 1;
    }
    // The next subtag not yet placed; the stages and privateUse share it and only move it forward.
    std::size_t i = 0;
    // Past the last subtag this gives an empty view, which fails every length test, so the stages
    // need no bounds checks of their own.
    const auto at = [&](std::size_t k) -> std::string_view {
        return k < parts.size() ? std::string_view(parts[k]) : std::string_view();
    };
    // The private-use part: "x" and one or more subtags of 1 to 8 letters or digits.
    const auto privateUse = [&] {
        if (at(i) != "x" || i + 1 >= parts.size()) {
            return false;
        }
        for (++i; i < parts.size(); ++i) {
            if (!isAlphanumeric(parts[i], 1, 8)) {
                return false;
            }
        }
        return true;
    };
    if (at(0) == "x") {
        return privateUse() ? std::optional<std::string>(lowerCase(text)) : std::nullopt;
    }
    // language: 2-3 letters and up to three extended subtags of 3 letters, or 4-8 letters.
    if (!isAlpha(at(0), 2, 8)) {
        return std::nullopt;
    }
    std::string tag = parts[0];
    i = 1;
    // Extended subtags may follow only a short language: in "zh-yue-hk" yue is taken here and hk
    // is left for the region.
    if (parts[0].size() <= 3) {
        for (int extended = 0; extended < 3 && isAlpha(at(i), 3, 3); ++extended) {
            tag += "-" + parts[i++];
        }
    }
    if (isAlpha(at(i), 4, 4)) { // script
        std::string script = parts[i++];
        script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
        tag += "-" + script;
    }
    // Two letters or three digits; in "es-419" the upper-casing leaves the digits alone.
    if (isAlpha(at(i), 2, 2) || (at(i).size() == 3 && allOf(at(i), isdigit))) { // region
        std::string region = parts[i++];
        std::transform(region.begin(), region.end(), region.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        tag += "-" + region;
    }
    // variants: 5-8 letters or digits, or a digit and three more.
    while (isAlphanumeric(at(i), 5, 8) ||
           (at(i).size() == 4 && std::isdigit(static_cast<unsigned char>(at(i)[0])) != 0 &&
            allOf(at(i), isalnum))) {
        tag += "-" + parts[i++];
    }
    // extensions: a singleton other than x and subtags of 2-8 letters or digits.
    while (at(i).size() == 1 && at(i) != "x" && isAlphanumeric(at(i), 1, 1)) {
        tag += "-" + parts[i++];
        if (!isAlphanumeric(at(i), 2, 8)) {
            return std::nullopt;
        }
        while (isAlphanumeric(at(i), 2, 8)) {
            tag += "-" + parts[i++];
        }
    }
    if (i < parts.size()) {
        // privateUse moves i to the end, so the starting place is kept for appending "x" and its
        // subtags.
        const std::size_t start = i;
        if (!privateUse()) {
            return std::nullopt;
        }
        for (std::size_t k = start; k < parts.size(); ++k) {
            tag += "-" + parts[k];
        }
    }
    return tag;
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
    // The flag decides, not the size of the list: an empty list that was set still replaces the
    // labels.
    wasSet = true;
}

std::vector<ContentsEntry> BookContents::entries(std::int32_t pageCount) const
{
    std::vector<ContentsEntry> out = wasSet ? given : labels;
    // Starting at -1 limits the first entry to level 0. Levels 2, 5, 1 become 0, 1, 1, since each
    // is measured against the corrected level before it.
    std::int32_t previous = -1;
    for (ContentsEntry& entry : out) {
        entry.level = std::clamp(entry.level, 0, previous + 1);
        // std::clamp is undefined when the upper bound is below the lower, so a count of 0 is
        // treated as 1.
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
    // Copied into owned strings, as the views need not outlive this call and the texts are read
    // later.
    texts = {std::u16string(author),
             std::u16string(title),
             std::u16string(category),
             std::u16string(publisher)};
    return 0;
}
