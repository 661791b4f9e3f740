/*
 * Reads the words and their boxes from a page raster with Tesseract, and checks a language setting
 * against the installed data files. Each thread keeps its own recogniser, so consecutive pages in
 * one language load its data once, and the results are copied word by word into the caller's list.
 * The listing of languages and the loading use the same folder. A stop flag, when given, is looked
 * at before, during and after recognition, and ends the page with 2.
 */
#include "engine/ocr.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <system_error>

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include "platform/errorsink.h"
#include "platform/text.h"

namespace {

// Where Debian's tesseract-ocr-* packages put the languages; TESSDATA_PREFIX, Tesseract's own
// variable, wins when set.
std::filesystem::path tessdataFolder()
{
    // An empty variable counts as unset.
    if (const char* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != 0) {
        return prefix;
    }
    return "/usr/share/tesseract-ocr/5/tessdata";
}

// One recogniser a thread: loading a language takes longer than most pages.
struct Recogniser
{
    std::unique_ptr<tesseract::TessBaseAPI> api;
    std::string language;
};

// The pointer stays owned by the thread's recogniser: a later call on the same thread with another
// language destroys it. Null when the language cannot be loaded.
tesseract::TessBaseAPI* recogniserFor(const std::string& language)
{
    thread_local Recogniser recogniser;
    if (recogniser.api && recogniser.language == language) {
        return recogniser.api.get();
    }
    // Released before the next language loads, so the two are not in memory together. If Init then
    // fails, api stays empty and the next call loads afresh.
    recogniser.api.reset();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    if (api->Init(tessdataFolder().string().c_str(), language.c_str()) != 0) {
        return nullptr;
    }
    recogniser.api = std::move(api);
    recogniser.language = language;
    return recogniser.api.get();
}

// Tesseract calls this during Recognize with the monitor's cancel_this; true makes it give up.
bool cancelRequested(void* stopped, int /*words*/)
{
    return static_cast<const std::atomic<std::int32_t>*>(stopped)->load(
               std::memory_order_relaxed) != 0;
}

struct TextRelease
{
    // GetUTF8Text allocates with new[], so the default delete of unique_ptr<char> would be wrong.
    void operator()(char* text) const noexcept { delete[] text; }
};

} // namespace

std::vector<std::string> installedOcrLanguages()
{
    std::vector<std::string> languages;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(tessdataFolder(), error)) {
        if (entry.path().extension() == ".traineddata") {
            languages.push_back(entry.path().stem().string());
        }
    }
    std::sort(languages.begin(), languages.end());
    return languages;
}

std::int32_t checkOcrLanguage(const std::string& language)
{
    const std::vector<std::string> installed = installedOcrLanguages();
    bool known = !language.empty();
    // Several languages are joined by '+', each of them needed.
    for (std::size_t at = 0; known && at <= language.size();) {
        // "deu+eng" checks 0..3, then 4..7, and ends with at = 8. A trailing '+', as in "eng+",
        // leaves an empty last name, which is refused.
        const std::size_t end = std::min(language.find('+', at), language.size());
        known = std::find(installed.begin(), installed.end(), language.substr(at, end - at)) !=
                installed.end();
        at = end + 1;
    }
    if (known) {
        return 0;
    }
    std::string list;
    for (const std::string& name : installed) {
        list += (list.empty() ? "" : ", ") + name;
    }
    return reportError(u"The OCR language '%hs' is not installed; installed: %hs\n",
                       language.c_str(),
                       list.empty() ? "none" : list.c_str());
}

std::int32_t recogniseWords(const unsigned char* pixels,
                            std::int32_t width,
                            std::int32_t height,
                            std::int32_t rowStride,
                            std::int32_t bytesPerPixel,
                            const std::string& language,
                            std::int32_t page,
                            const std::atomic<std::int32_t>* stopped,
                            std::vector<SourceWord>& words)
{
    // Cleared first, so a cancelled or failed page leaves no words of an earlier one.
    words.clear();
    if (stopped != nullptr && stopped->load() != 0) {
        return 2;
    }
    tesseract::TessBaseAPI* api = recogniserFor(language);
    if (api == nullptr) {
        return reportError(
            u"Page %d: OCR could not start for the language '%hs'\n", page, language.c_str());
    }
    // Tesseract takes the bytes per pixel before the row stride, the reverse of this function's
    // order.
    api->SetImage(pixels, width, height, bytesPerPixel, rowStride);
    tesseract::ETEXT_DESC monitor;
    if (stopped != nullptr) {
        monitor.cancel = cancelRequested;
        monitor.cancel_this = const_cast<std::atomic<std::int32_t>*>(stopped);
    }
    const int result = api->Recognize(&monitor);
    // Tested before result, so that a cancel is not reported as an OCR failure.
    if (stopped != nullptr && stopped->load() != 0) {
        api->Clear();
        return 2;
    }
    if (result != 0) {
        // Clear drops the page's image and results but keeps the loaded language for the next
        // page.
        api->Clear();
        return reportError(u"Page %d: OCR failed; the page has no text\n", page);
    }
    const std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    const tesseract::PageIteratorLevel level = tesseract::RIL_WORD;
    // A word's box is its ink; its line's rows make the words of one line one baseline and one
    // size, so that readers of the layer see them as the line they are.
    int lineTop = 0;
    int lineBottom = 0;
    if (it && !it->Empty(level)) {
        do {
            const bool startsLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
            if (startsLine) {
                int lineLeft = 0;
                int lineRight = 0;
                it->BoundingBox(
                    tesseract::RIL_TEXTLINE, &lineLeft, &lineTop, &lineRight, &lineBottom);
            }
            const std::unique_ptr<char, TextRelease> text(it->GetUTF8Text(level));
            int left = 0;
            int top = 0;
            int right = 0;
            int bottom = 0;
            // continue in a do-while still evaluates the condition, so Next moves past the skipped
            // word.
            if (!text || !it->BoundingBox(level, &left, &top, &right, &bottom)) {
                continue;
            }
            const std::u16string utf16 = platform::fromUtf8(text.get());
            std::u32string codePoints;
            for (std::size_t i = 0; i < utf16.size(); ++i) {
                char32_t c = utf16[i];
                if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size()) {
                    // Joins a surrogate pair and consumes its second half: D835 DC00 gives 0x10000
                    // + (0x35 << 10) + 0 = 0x1D400.
                    c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
                }
                if (c != u' ') {
                    codePoints.push_back(c);
                }
            }
            if (codePoints.empty()) {
                continue;
            }
            // A word at rows 112..130 in a line at 105..135 becomes 105..135. Without a usable
            // line box the word keeps its own rows.
            if (lineBottom > lineTop) {
                top = std::min(top, lineTop);
                bottom = std::max(bottom, lineBottom);
            }
            if (!addSourceWord(
                    words, left, top, right, bottom, codePoints, startsLine, width, height)) {
                // The words gathered so far are kept and the page still returns 0.
                break;
            }
        } while (it->Next(level));
    }
    api->Clear();
    return 0;
}
