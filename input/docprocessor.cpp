/*
 * Picks the processor that reads an input path, sets it up for rendering and copies what it knows
 * of the document into the settings. createDocProcessor tests for a folder first and then goes by
 * the extension. prepareForConversion sets the public fields that steer render, and
 * chooseInputDocument calls getInfo before it reads wholeInfo. The base class's fallbacks stand
 * here too, with three openAnother overrides that go through one template, reopen, to build a
 * second processor on the same path with the same rendering fields.
 */
#include "input/docprocessor.h"

#include <filesystem>
#include <system_error>

#include "input/archiveprocessor.h"
#include "input/djvuprocessor.h"
#include "input/folderprocessor.h"
#include "input/gsprocessor.h"
#include "input/popplerprocessor.h"
#include "input/rarprocessor.h"
#include "input/zipprocessor.h"
#include "output/docoutputter.h"
#include "platform/errorsink.h"
#include "settings/conversionsettings.h"

DocProcessor::DocProcessor(std::u16string_view path)
{
    // Copied into an owned string, so the caller's view may end after construction, and
    // fileName.data() ends in a null where a view's data need not.
    fileName = path;
}

DocProcessor::~DocProcessor() = default;

void DocProcessor::getPageSize(std::int32_t /*page*/, double& width, double& height)
{
    // Both outputs are set to a non-zero value, so the ratio of the two stays defined for a page
    // of unknown size.
    width = 1;
    height = 1;
}

void DocProcessor::buildToc() {}

std::unique_ptr<DocProcessor> DocProcessor::openAnother() const
{
    return nullptr;
}

namespace {

// A processor of type P for the same file with the same rendering, or null when it did not open
// (its constructor has said why).
template <typename P, typename... Choices>
std::unique_ptr<DocProcessor> reopen(const DocProcessor& original, Choices... choices)
{
    // The choices follow the path into P's constructor. ZipProcessor passes its order this way, so
    // that one page number means the same picture in both processors.
    auto another = std::make_unique<P>(original.fileName, choices...);
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    // Called for its result alone: the texts and the count are dropped, and a processor without a
    // document is destroyed on return.
    if (another->getInfo(author, title, subject, pageCount) != 0) {
        return nullptr;
    }
    // These fields start at the class defaults in the new processor, so each must be copied or a
    // worker's pages would differ: without collectWords they would come without words.
    // runningJobStatus and toc are not carried over.
    another->renderScale = original.renderScale;
    another->grayscale = original.grayscale;
    another->collectWords = original.collectWords;
    return another;
}

} // namespace

std::unique_ptr<DocProcessor> PopplerProcessor::openAnother() const
{
    return reopen<PopplerProcessor>(*this);
}

std::unique_ptr<DocProcessor> DjvuProcessor::openAnother() const
{
    return reopen<DjvuProcessor>(*this);
}

std::unique_ptr<DocProcessor> ZipProcessor::openAnother() const
{
    return reopen<ZipProcessor>(*this, order);
}

std::u16string finalExtension(std::u16string_view path)
{
    const auto slash = path.find_last_of(u'/');
    const std::u16string_view name =
        slash == std::u16string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of(u'.');
    // The npos test matters: npos + 1 wraps to 0, and substr(0) would make a file named just "pdf"
    // its own extension. "book.tar.gz" gives "gz", and "book." gives an empty string.
    std::u16string extension(dot == std::u16string_view::npos ? u"" : name.substr(dot + 1));
    for (char16_t& c : extension) {
        // Folds A to Z only and leaves other units alone, so the result does not depend on the
        // locale.
        c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    return extension;
}

void prepareForConversion(DocProcessor& processor, const ConversionSettings& settings)
{
    // 300 / 72 is about 4.17 pixels a point: a page 612 points wide comes out 2550 pixels wide.
    processor.renderScale = conversionRenderScale;
    processor.grayscale = settings.grayscale;
    // Only the formats with a place for a text layer pay for reading the words for it; running
    // heads are matched, and reflowed pages laid out, by their text where a page has one.
    const OutputFormat format = outputFormatOf(settings.outputPath);
    // Two separate reasons to collect words: fitWhole cancels the second but not the first. With
    // textLayer set, a format other than PDF or EPUB still gets words when stripHeaders or reflow
    // is on and fitWhole is off.
    processor.collectWords =
        (settings.textLayer && (format == OutputFormat::pdf || format == OutputFormat::epub)) ||
        ((settings.stripHeaders || settings.reflow) && !settings.fitWhole);
}

std::unique_ptr<DocProcessor> createDocProcessor(std::u16string_view path,
                                                 const ConversionSettings& settings)
{
    const std::u16string extension = finalExtension(path);
    // An omitted b has to be ruled out by the empty test; otherwise a path without an extension
    // would equal it and be taken for a PDF.
    const auto is = [&extension](std::u16string_view a, std::u16string_view b = {}) {
        return extension == a || (!b.empty() && extension == b);
    };
    const PageOrder order = settings.naturalOrder ? PageOrder::natural : PageOrder::bytes;
    std::error_code noFolder;
    std::unique_ptr<DocProcessor> processor;
    // Tested before the extension, so a folder named "vol1.cbz" is read as a folder. The
    // error_code overload does not throw: a path that cannot be examined counts as no folder and
    // goes on to the extension tests.
    if (std::filesystem::is_directory(platform::toUtf8(path), noFolder)) {
        processor = std::make_unique<FolderProcessor>(path, order);
    } else if (is(u"pdf")) {
        if (settings.useGhostscript != 0) {
            processor = std::make_unique<GSProcessor>(path);
        } else {
            processor = std::make_unique<PopplerProcessor>(path);
        }
        if (settings.noToc == 0) {
            processor->buildToc();
        }
    } else if (is(u"ps", u"eps")) {
        processor = std::make_unique<GSProcessor>(path);
    } else if (is(u"djvu", u"djv")) {
        processor = std::make_unique<DjvuProcessor>(path);
        if (settings.noToc == 0) {
            processor->buildToc();
        }
    } else if (is(u"cbz", u"zip")) {
        processor = std::make_unique<ZipProcessor>(path, order);
    } else if (is(u"cbr", u"rar")) {
        processor = std::make_unique<RarProcessor>(path, order);
    } else if (is(u"cb7", u"7z")) {
        processor =
            std::make_unique<ArchiveProcessor>(path, ArchiveProcessor::Kind::sevenZip, order);
    } else if (is(u"cbt", u"tar")) {
        processor = std::make_unique<ArchiveProcessor>(path, ArchiveProcessor::Kind::tar, order);
    } else {
        // The message needs a null-terminated string, which a view does not promise. processor
        // stays null, and that is what the caller gets.
        const std::u16string text(path);
        reportError(u"Cannot recognize file extension for reading %s!", text.c_str());
    }
    return processor;
}

std::int32_t
chooseInputDocument(ConversionSettings& settings, std::u16string_view path, DocProcessor& processor)
{
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    std::int32_t pageCount = 0;
    const std::int32_t open = processor.getInfo(author, title, subject, pageCount);
    // The uncut text where the processor has one, else the buffer's.
    const auto whole = [](const platform::Text256& buffer, const std::u16string& uncut) {
        // The view returned points into the local buffer or into processor.wholeInfo; both outlive
        // the chooseInputDefaults call that uses it.
        return uncut.empty() ? platform::textView(buffer) : std::u16string_view(uncut);
    };
    const DocProcessor::WholeInfo& info = processor.wholeInfo;
    chooseInputDefaults(settings,
                        path,
                        whole(author, info.author),
                        whole(title, info.title),
                        whole(subject, info.subject),
                        pageCount);
    // Assigned whatever open says, so the language of an earlier input does not linger in the
    // settings.
    settings.language = info.language;
    return open;
}
