#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include "input/archiveprocessor.h"
#include "input/folderprocessor.h"
#include "input/rarprocessor.h"
#include "input/zipprocessor.h"
#include "platform/text.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

constexpr int benchPictures = 200;

std::string pictureName(int page)
{
    char name[32];
    std::snprintf(name, sizeof name, "page%03d.png", page);
    return name;
}

// A 64 x 64 PNG carrying 256 KiB in a private ancillary chunk, which the decoder skips: the
// size of a scanned comic page at a fraction of its decoding time, so that reading the archive
// dominates.
std::string paddedPicture()
{
    const std::string png = fixtures::pngPicture(64, 64, 40, 40, 40);
    std::string chunk = "prVt" + std::string(256 << 10, '\x5a');
    const auto put32 = [](std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>((value >> shift) & 0xFF);
        }
    };
    std::string padding;
    put32(padding, static_cast<std::uint32_t>(chunk.size() - 4));
    padding += chunk;
    put32(padding,
          static_cast<std::uint32_t>(crc32(
              0, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()))));
    constexpr std::size_t afterHeader = 8 + 25; // signature and IHDR
    return png.substr(0, afterHeader) + padding + png.substr(afterHeader);
}

std::filesystem::path benchPath(const char* extension)
{
    return std::filesystem::temp_directory_path() /
           ("tavrin-archive-bench-" + std::to_string(getpid()) + extension);
}

// 200 padded pictures, stored in reverse page order in a solid RAR 5 archive, so every
// picture of the range but the last arrives before its turn. Arg 0 renders the whole range in
// one call (one pass over the archive); arg 1 renders page by page, which reads the archive up
// to each page again: the cost a per-page reader would pay for every page.
void BM_RenderRarPictures(benchmark::State& state)
{
    const std::string picture = paddedPicture();
    std::vector<fixtures::RarEntrySpec> entries;
    for (int page = benchPictures; page >= 1; --page) {
        entries.push_back({pictureName(page), picture});
    }
    const auto path = benchPath(".cbr");
    fixtures::writeFile(path, fixtures::rar5Archive(entries, {false, true}));
    RarProcessor processor(platform::fromUtf8(path.string()));
    unsigned sum = 0;
    const PageSink sink = [&sum](std::int32_t,
                                 const unsigned char* pixels,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t) {
        sum += pixels[0];
        return 0;
    };
    const bool pageByPage = state.range(0) != 0;
    std::int64_t pages = 0;
    for (auto _ : state) {
        std::int32_t result = 0;
        if (pageByPage) {
            for (int page = 1; page <= benchPictures && result == 0; ++page) {
                result = processor.render(page, page, sink);
            }
        } else {
            result = processor.render(1, benchPictures, sink);
        }
        if (result != 0) {
            state.SkipWithError("render failed");
            break;
        }
        pages += benchPictures;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RenderRarPictures)
    ->ArgName("page_by_page")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// 200 pictures of 600 x 800 deflated in a ZIP archive, rendered in one call: decoding cost.
void BM_RenderZipPictures(benchmark::State& state)
{
    const std::string picture = fixtures::pngPicture(600, 800, 40, 40, 40);
    std::vector<fixtures::ZipEntrySpec> entries;
    for (int page = benchPictures; page >= 1; --page) {
        entries.push_back({pictureName(page), picture});
    }
    const auto path = benchPath(".cbz");
    fixtures::writeZip(path, entries);
    ZipProcessor processor(platform::fromUtf8(path.string()));
    unsigned sum = 0;
    const PageSink sink = [&sum](std::int32_t,
                                 const unsigned char* pixels,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t) {
        sum += pixels[0];
        return 0;
    };
    std::int64_t pages = 0;
    for (auto _ : state) {
        if (processor.render(1, benchPictures, sink) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        pages += benchPictures;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove(path);
}
BENCHMARK(BM_RenderZipPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same 200 pictures of 600 x 800, in page order, as each comic kind holds them, rendered in
// one call by one processor: 0 ZIP (deflated), 1 7z (LZMA, solid), 2 tar, 3 a folder. The ratio
// of each to ZIP is the cost of its reader.
void BM_RenderComicKinds(benchmark::State& state)
{
    const std::string picture = fixtures::pngPicture(600, 800, 40, 40, 40);
    const auto kind = state.range(0);
    const auto path = benchPath(kind == 0 ? ".cbz" : kind == 1 ? ".cb7" : kind == 2 ? ".cbt" : "");
    std::vector<fixtures::ArchiveMember> entries;
    std::vector<fixtures::ZipEntrySpec> zipEntries;
    for (int page = 1; page <= benchPictures; ++page) {
        entries.push_back({pictureName(page), picture});
        zipEntries.push_back({pictureName(page), picture});
    }
    std::unique_ptr<DocProcessor> processor;
    const std::u16string name = platform::fromUtf8(path.string());
    switch (kind) {
    case 0:
        fixtures::writeZip(path, zipEntries);
        processor = std::make_unique<ZipProcessor>(name);
        break;
    case 1:
        fixtures::writeFile(path, fixtures::sevenZipArchive(entries));
        processor = std::make_unique<ArchiveProcessor>(name, ArchiveProcessor::Kind::sevenZip);
        break;
    case 2:
        fixtures::writeFile(path, fixtures::tarArchive(entries));
        processor = std::make_unique<ArchiveProcessor>(name, ArchiveProcessor::Kind::tar);
        break;
    default:
        std::filesystem::create_directories(path);
        for (const auto& entry : entries) {
            fixtures::writeFile(path / entry.name, entry.data);
        }
        processor = std::make_unique<FolderProcessor>(name);
        break;
    }
    unsigned sum = 0;
    const PageSink sink = [&sum](std::int32_t,
                                 const unsigned char* pixels,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t,
                                 std::int32_t) {
        sum += pixels[0];
        return 0;
    };
    std::int64_t pages = 0;
    for (auto _ : state) {
        if (processor->render(1, benchPictures, sink) != 0) {
            state.SkipWithError("render failed");
            break;
        }
        pages += benchPictures;
    }
    benchmark::DoNotOptimize(sum);
    state.counters["pages_per_second"] =
        benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
    std::filesystem::remove_all(path);
}
BENCHMARK(BM_RenderComicKinds)
    ->ArgName("zip_7z_tar_folder")
    ->DenseRange(0, 3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
