#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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

// A 64 x 64 PNG carrying paddingBytes in a private ancillary chunk, which the decoder skips: the
// size of a scanned comic page at a fraction of its decoding time, so that reading the archive
// dominates.
std::string paddedPicture(std::size_t paddingBytes = 256 << 10)
{
    const std::string png = fixtures::pngPicture(64, 64, 40, 40, 40);
    std::string chunk = "prVt" + std::string(paddingBytes, '\x5a');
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

// Writes a ustar archive of the members straight to path: the fixture writer builds its archive
// in a bounded memory buffer, far below what this benchmark needs.
void writeLargeTar(const std::filesystem::path& path,
                   const std::vector<std::string>& names,
                   const std::string& data)
{
    std::ofstream out(path, std::ios::binary);
    for (const std::string& name : names) {
        char header[512] = {};
        std::memcpy(header, name.data(), std::min<std::size_t>(name.size(), 99));
        std::snprintf(header + 100, 8, "%07o", 0644);
        std::snprintf(header + 108, 8, "%07o", 0);
        std::snprintf(header + 116, 8, "%07o", 0);
        std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
        std::snprintf(header + 136, 12, "%011o", 1);
        header[156] = '0';
        std::memcpy(header + 257, "ustar", 6);
        std::memcpy(header + 263, "00", 2);
        std::memset(header + 148, ' ', 8);
        unsigned sum = 0;
        for (const char c : header) {
            sum += static_cast<unsigned char>(c);
        }
        std::snprintf(header + 148, 8, "%06o", sum);
        out.write(header, sizeof header);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        out.write(std::string((512 - data.size() % 512) % 512, '\0').data(),
                  static_cast<std::streamsize>((512 - data.size() % 512) % 512));
    }
    out.write(std::string(1024, '\0').data(), 1024);
}

// 112 pictures of 7 MiB (784 MiB, past the 512 MiB a 7z pass may hold back) in a tar, stored
// in page order (arg 0) or in reverse (arg 1), rendered in one call. The ratio of the reverse
// to the in-order time is what an archive's order costs: near 1 when each picture is read
// once.
void BM_RenderTarOrder(benchmark::State& state)
{
    constexpr int pictures = 112;
    const std::string picture = paddedPicture(7u << 20);
    const auto path = benchPath(".cbt");
    std::vector<std::string> names;
    for (int page = 1; page <= pictures; ++page) {
        names.push_back(pictureName(state.range(0) == 0 ? page : pictures + 1 - page));
    }
    writeLargeTar(path, names, picture);
    ArchiveProcessor processor(platform::fromUtf8(path.string()), ArchiveProcessor::Kind::tar);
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
    for (auto _ : state) {
        if (processor.render(1, -1, sink) != 0) {
            state.SkipWithError("render failed");
            break;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * pictures *
                            static_cast<std::int64_t>(picture.size()));
    std::filesystem::remove(path);
}
BENCHMARK(BM_RenderTarOrder)
    ->ArgName("reversed")
    ->DenseRange(0, 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
