// Hostile book texts (title, author, category, publisher, contents entries and page labels)
// through the EPUB writer; the book must be written, and every document in it must stay XML a
// reader can parse: UTF-8 without a forbidden character, and no text that reads as markup.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <minizip/unzip.h>

#include "output/booktext.h"
#include "output/epuboutputter.h"
#include "platform/text.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

struct ZipClose
{
    // A unique_ptr does not call its deleter for a null handle, so a failed unzOpen64 never
    // reaches unzClose.
    void operator()(void* zip) const noexcept { unzClose(zip); }
};

// Every '&' starts an entity the writer uses, and a '<' never comes before the last one closed:
// text that would read as markup was not escaped.
bool markupIntact(std::string_view xml)
{
    // For example, the unescaped text a<b in <p>a<b</p> brings a second '<' while the one before b
    // is still open, which fails.
    bool inTag = false;
    for (std::size_t i = 0; i < xml.size(); ++i) {
        const char c = xml[i];
        if (c == '<') {
            if (inTag) {
                return false;
            }
            inTag = true;
        } else if (c == '>') {
            // XML allows a bare '>' in text, but here it counts as text left unescaped. Quotes are
            // not tracked either, so a '>' inside an attribute value closes the tag and the real
            // end then fails.
            if (!inTag) {
                return false;
            }
            inTag = false;
        } else if (c == '&') {
            // Checked inside tags and outside alike. substr clamps at the end, so a cut-off "&am"
            // matches no entity; a numeric reference such as &#10; is refused too.
            const std::string_view rest = xml.substr(i);
            bool known = false;
            for (const std::string_view entity : {"&amp;", "&lt;", "&gt;", "&quot;", "&apos;"}) {
                known = known || rest.substr(0, entity.size()) == entity;
            }
            if (!known) {
                return false;
            }
        }
    }
    return !inTag;
}

// Walks the archive in the order of its central directory and aborts through broken at the first
// fault, so returning at all means the book passed.
void checkBook(const std::string& path)
{
    const std::unique_ptr<void, ZipClose> zip(unzOpen64(path.c_str()));
    if (!zip) {
        fuzzing::broken("epub: the book is no ZIP archive");
    }
    int status = unzGoToFirstFile(zip.get());
    bool first = true;
    while (status == UNZ_OK) {
        char name[512];
        unz_file_info64 info{};
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) !=
            UNZ_OK) {
            fuzzing::broken("epub: an entry cannot be listed");
        }
        const std::string_view entry(name);
        // The EPUB container format wants mimetype first and uncompressed (method 0), so that the
        // file type can be told from the leading bytes.
        if (first && (entry != "mimetype" || info.compression_method != 0)) {
            fuzzing::broken("epub: the first entry is not the stored mimetype");
        }
        first = false;
        const bool xml = entry.ends_with(".xhtml") || entry.ends_with(".opf") ||
                         entry.ends_with(".ncx") || entry.ends_with(".xml");
        if (xml) {
            std::string bytes(static_cast<std::size_t>(info.uncompressed_size), '\0');
            // The order matters: one read must deliver the whole entry, because minizip compares
            // the CRC on closing and only once everything was read. A wrong checksum therefore
            // shows as a failed close.
            if (unzOpenCurrentFile(zip.get()) != UNZ_OK ||
                unzReadCurrentFile(zip.get(), bytes.data(), static_cast<unsigned>(bytes.size())) !=
                    static_cast<int>(bytes.size()) ||
                unzCloseCurrentFile(zip.get()) != UNZ_OK) {
                fuzzing::broken("epub: an entry cannot be read back");
            }
            // Comes before the markup check, which goes byte by byte: in well-formed UTF-8 the
            // bytes of '<', '>' and '&' never occur inside a longer character.
            if (!fuzzing::xmlSafeUtf8(bytes)) {
                fuzzing::broken("epub: a document holds a character XML forbids");
            }
            // The declaration and the doctype are markup like the elements.
            if (!markupIntact(bytes)) {
                fuzzing::broken("epub: a text reads as markup");
            }
        }
        status = unzGoToNextFile(zip.get());
    }
    // The loop ends on any status but UNZ_OK; only the end-of-list status means that every entry
    // was visited.
    if (status != UNZ_END_OF_LIST_OF_FILE) {
        fuzzing::broken("epub: the central directory cannot be walked");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    fuzzing::installQuietSink();
    FuzzedDataProvider in(data, size);
    const fuzzing::HostileBook hostile = fuzzing::hostileBook(in);

    const std::u16string path = fuzzing::outputPath(".epub");
    std::int32_t result = 0;
    {
        // The scope destroys the outputter before checkBook opens the file it wrote.
        EpubOutputter book(path, hostile.options);
        if (!fuzzing::addHostilePages(book, hostile)) {
            fuzzing::broken("epub: a valid page was refused");
        }
        book.setContents(hostile.entries);
        const std::string thumbnail = fuzzing::greyPng(60, 80, 200);
        book.finish(reinterpret_cast<const unsigned char*>(thumbnail.data()),
                    static_cast<std::int32_t>(thumbnail.size()),
                    hostile.author,
                    hostile.title,
                    hostile.category,
                    hostile.publisher);
        result = book.close();
    }
    // outputPath gives the same path for every input, so the result is tested first: checkBook
    // must not judge a file that this input did not finish.
    if (result != 0) {
        fuzzing::broken("epub: a book of valid pages was not written");
    }
    checkBook(platform::toUtf8(path));
    return 0;
}
