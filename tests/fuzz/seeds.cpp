// Writes the seed corpus of every fuzz target into OUTDIR/<target>/ from the fixture generators,
// so that no binary seed is kept in the tree.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "input/gsframes.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/djvufixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Creates the target's folder on demand, so a new target needs no set-up of its own.
void seed(const fs::path& folder, const std::string& name, const std::string& bytes)
{
    fs::create_directories(folder);
    fixtures::writeFile(folder / name, bytes);
}

void writeSeeds(const fs::path& out)
{
    const std::string png = fixtures::pngPicture(12, 16, 0, 0, 0);
    const std::string gif = fixtures::gifPicture(12, 16, 90, 90, 90);
    const std::string jpeg = fixtures::jpegPicture(12, 16, 255, 0, 0);

    // The zip fixture writes to a path, so each archive is built in the work folder and read back
    // before the next one takes the same file.
    const fs::path zipFile = out / "work" / "comic.cbz";
    fs::create_directories(zipFile.parent_path());
    fixtures::writeZip(zipFile,
                       {{"1.png", png},
                        {"2.gif", gif},
                        {"3.jpg", jpeg},
                        {"4.WEBP", fixtures::transparentWebp(12, 16)},
                        {"5.png", fixtures::transparentPng(12, 16)}});
    seed(out / "zip", "comic.cbz", fixtures::readFile(zipFile));
    // 40000 x 40000 is 1.6 billion pixels, claimed by a header with no picture behind it.
    fixtures::writeZip(zipFile, {{"big.png", fixtures::pngHeaderOnly(40000, 40000)}});
    seed(out / "zip", "bomb.cbz", fixtures::readFile(zipFile));

    const std::vector<fixtures::RarEntrySpec> pictures = {
        {"1.png", png}, {"2.gif", gif}, {"3.jpg", jpeg}};
    seed(out / "rar", "comic4.cbr", fixtures::rarArchive(pictures));
    seed(out / "rar", "comic5.cbr", fixtures::rar5Archive(pictures));
    seed(out / "rar", "solid5.cbr", fixtures::rar5Archive(pictures, {false, true}));

    // The archive target's first byte chooses the kind: odd 7z, even tar; 2 natural order.
    const std::string webp = fixtures::transparentWebp(12, 16);
    const std::vector<fixtures::ArchiveMember> comic = {
        {"P10.png", png}, {"p2.gif", gif}, {"3.JPG", jpeg}, {"4.webp", webp}, {"d", "", true}};
    // Bit 0 set means 7z and bit 1 clear leaves natural order off; the next seed's 0x03 sets both.
    seed(out / "archive", "comic.cb7", "\x01" + fixtures::sevenZipArchive(comic));
    seed(out / "archive", "natural.cb7", "\x03" + fixtures::sevenZipArchive(comic));
    // A "\0" literal would be taken as an empty C string and add nothing, so the zero byte is
    // built by length.
    seed(out / "archive", "comic.cbt", std::string(1, '\0') + fixtures::tarArchive(comic));
    // 0x02 is even, so a tar, in natural order; 1ull << 33 claims 8 GiB.
    seed(out / "archive",
         "bomb.cbt",
         "\x02" + fixtures::tarClaimingSize({{"1.png", png}, {"2.webp", webp}}, 1ull << 33));
    seed(out / "archive",
         "wide.cb7",
         "\x01" + fixtures::sevenZipArchive({{"w.webp", fixtures::webpHeaderOnly(16000, 16000)}}));

    const fs::path work = out / "work";
    // Each page is a DjVu file of its own first, then both are bundled. The work folder exists
    // already from the zip step.
    seed(out / "djvu",
         "bundle.djvu",
         fixtures::readFile(
             fixtures::bundleDjvu(work / "bundle.djvu",
                                  {fixtures::makeBitonalDjvu(work / "a.djvu", 40, 50, 10),
                                   fixtures::makeGreyDjvu(work / "b.djvu", 30, 40, 128)})));
    seed(out / "djvu",
         "blank.djvu",
         fixtures::readFile(fixtures::makeBlankDjvu(work / "blank.djvu", 0, 0)));
    seed(out / "djvu",
         "colour.djvu",
         fixtures::readFile(fixtures::makeColourDjvu(work / "c.djvu", 24, 32, 200, 30, 30)));

    fixtures::PdfDocument sample = fixtures::samplePdf();
    // The bytes are taken before the password is set below, because the same document object then
    // becomes the locked seed.
    seed(out / "pdf", "sample.pdf", fixtures::pdfBytes(sample));
    seed(out / "pdf", "text.pdf", fixtures::pdfBytes(fixtures::textPdf(1)));
    sample.userPassword = "secret";
    seed(out / "pdf", "locked.pdf", fixtures::pdfBytes(sample));

    // A fixed seed gives the same corpus on every run. The generator is shared with the book-text
    // loop, so drawing more or fewer bytes here changes those seeds too.
    std::mt19937 generator(7);
    for (int i = 0; i < 4; ++i) {
        // Sizes are 64, 128, 192 and 256 bytes.
        std::string bytes(64 + 64 * i, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(generator() & 0xFF);
        }
        seed(out / "pages", "random" + std::to_string(i), bytes);
    }
    // The book-text targets take any bytes; these start them with several entries and texts.
    for (const char* target : {"epubtexts", "pdftexts"}) {
        for (int i = 0; i < 3; ++i) {
            // Sizes double: 96, 192 and 384 bytes.
            std::string bytes(96 << i, '\0');
            for (char& byte : bytes) {
                byte = static_cast<char>(generator() & 0xFF);
            }
            seed(out / target, "random" + std::to_string(i), bytes);
        }
    }
    // Must stay behind the last fixture that reads from the work folder; what follows is built in
    // memory.
    fs::remove_all(work);

    // What the PostScript helper sends: pages with and without row padding, a message, the end.
    const auto frame = [](GsFrameKind kind, const std::string& payload) {
        // The header carries the kind and the length of the payload alone, without its own size,
        // in the byte order of this machine.
        const GsFrameHeader header{static_cast<std::uint32_t>(kind),
                                   static_cast<std::uint32_t>(payload.size())};
        return std::string(reinterpret_cast<const char*>(&header), sizeof header) + payload;
    };
    const auto page = [&frame](std::int32_t number,
                               std::int32_t width,
                               std::int32_t height,
                               std::int32_t rowStride) {
        // A page's payload is this header followed by rowStride * height sample bytes, so padding
        // at the row ends is part of the length.
        const GsPageHeader head{number, width, height, rowStride, 1};
        return frame(GsFrameKind::page,
                     std::string(reinterpret_cast<const char*>(&head), sizeof head) +
                         std::string(static_cast<std::size_t>(rowStride) * height, '\x7f'));
    };
    const std::int32_t ok = 0;
    const std::string done =
        frame(GsFrameKind::done, std::string(reinterpret_cast<const char*>(&ok), sizeof ok));
    // Page 1 has rows of 12 bytes for 12 pixels; page 2 has rows of 16 bytes for 10, which leaves
    // 6 bytes of padding in each of its 3 rows.
    const std::string pages =
        page(1, 12, 16, 12) + frame(GsFrameKind::message, "a remark\n") + page(2, 10, 3, 16);
    seed(out / "gsframes", "render", pages + done);
    // Ends 5 bytes early, inside the 48 sample bytes of page 2: its frame header promises more
    // than follows, and no closing frame comes.
    seed(out / "gsframes", "cut", pages.substr(0, pages.size() - 5));
}

} // namespace

// Exit code 2 means wrong usage and 1 a failed write, so a build step can tell them from success.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTDIR\n", argv[0]);
        return 2;
    }
    try {
        writeSeeds(argv[1]);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
    return 0;
}
