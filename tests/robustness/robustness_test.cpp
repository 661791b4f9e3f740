#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/jobrunner.h"
#include "platform/errorsink.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/djvufixtures.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/psfixtures.h"
#include "tests/fixtures/testprocessor.h"
#include "tests/fixtures/testsupport.h"

namespace {

namespace fs = std::filesystem;

const std::string earlierBytes = "an earlier book the user still wants";

struct JobOutcome
{
    std::int32_t status = -100;
    std::int32_t pagesWritten = 0;
    std::vector<std::string> messages;
};

std::string randomBytes(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::vector<std::string> folderNames(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces every "{in}" by the input path, as the messages name it.
std::vector<std::string> withPath(std::vector<std::string> texts, const fs::path& input)
{
    for (std::string& text : texts) {
        for (auto at = text.find("{in}"); at != std::string::npos; at = text.find("{in}")) {
            text.replace(at, 4, input.string());
        }
    }
    return texts;
}

// A "*" in an expected text stands for any run of characters (a library's version, say).
bool matches(std::string_view text, std::string_view pattern)
{
    const auto star = pattern.find('*');
    if (star == std::string_view::npos) {
        return text == pattern;
    }
    const std::string_view head = pattern.substr(0, star);
    const std::string_view tail = pattern.substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.substr(0, head.size()) == head &&
           text.substr(text.size() - tail.size()) == tail;
}

void expectMessages(const std::vector<std::string>& messages,
                    const std::vector<std::string>& expected)
{
    bool same = messages.size() == expected.size();
    for (std::size_t i = 0; same && i < messages.size(); ++i) {
        same = matches(messages[i], expected[i]);
    }
    EXPECT_TRUE(same) << ::testing::PrintToString(messages) << " is not "
                      << ::testing::PrintToString(expected);
}

class Robustness : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fs::create_directory(inFolder);
        fs::create_directory(outFolder);
    }

    fs::path input(const std::string& name, const std::string& bytes)
    {
        const fs::path path = inFolder / name;
        fixtures::writeFile(path, bytes);
        return path;
    }

    // Converts as the dialog would after choosing the input: default profile, the document's
    // page range, pages rendered at 72 dpi to keep the table quick.
    JobOutcome convert(const fs::path& in,
                       const fs::path& out,
                       const std::function<void(ConversionSettings&)>& adjust = {})
    {
        errors.clear();
        JobOutcome outcome;
        ConversionSettings settings = defaultSettings();
        const std::u16string path = platform::fromUtf8(in.string());
        auto processor = createDocProcessor(path, settings);
        if (processor) {
            platform::Text256 author{};
            platform::Text256 title{};
            platform::Text256 subject{};
            std::int32_t pageCount = 0;
            processor->getInfo(author, title, subject, pageCount);
            chooseInputDefaults(settings,
                                path,
                                platform::textView(author),
                                platform::textView(title),
                                platform::textView(subject),
                                pageCount);
            platform::setText(settings.outputPath, platform::fromUtf8(out.string()));
            if (adjust) {
                adjust(settings);
            }
            processor->renderScale = 1.0f;
            processor->grayscale = settings.grayscale;
            outcome.status = runConversionJob(
                *processor,
                settings,
                [&outcome](const ConversionSettings&, std::int32_t, std::int32_t, gdImageStruct*) {
                    ++outcome.pagesWritten;
                    return 0;
                });
        }
        outcome.messages = errors.messages();
        return outcome;
    }

    // A failed job leaves the earlier file as it was and nothing else in the output folder.
    void expectEarlierFileKept(const fs::path& out)
    {
        EXPECT_EQ(fixtures::readFile(out), earlierBytes);
        EXPECT_EQ(folderNames(out.parent_path()),
                  std::vector<std::string>{out.filename().string()});
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
    const fs::path inFolder = dir.file("in");
    const fs::path outFolder = dir.file("out");
};

TEST_F(Robustness, EmptyAndRandomFilesOfEveryTypeFailWithTheirMessage)
{
    const std::string noPages = "Error: No pages were generated!\n";
    // Ghostscript's own message names its version: only its start is fixed.
    const std::string gsFailed = "GPL Ghostscript *: Unrecoverable error, exit code 1\n";
    const std::tuple<const char*, std::vector<std::string>, std::vector<std::string>> types[] = {
        // extension, messages for an empty file, for random bytes
        {"pdf", {"Cannot open {in} as a pdf file\n", noPages}, {}},
        {"ps", {noPages}, {gsFailed, noPages}},
        {"djvu", {"Cannot open djvu document '{in}'.", noPages}, {}},
        {"cbz", {"Cannot open {in} as a zip file\n", noPages}, {}},
        {"zip", {"Cannot open {in} as a zip file\n", noPages}, {}},
        {"cbr", {"Cannot open rar file {in}!", noPages}, {}},
        {"rar", {"Cannot open rar file {in}!", noPages}, {}},
    };
    const std::string random = randomBytes(3000, 12);
    for (const auto& [extension, forEmpty, forRandom] : types) {
        const std::tuple<std::string, std::string, std::vector<std::string>> files[] = {
            {"empty", "", forEmpty},
            {"random", random, forRandom.empty() ? forEmpty : forRandom},
        };
        for (const auto& [kind, bytes, expected] : files) {
            const fs::path in = input(kind + "." + extension, bytes);
            SCOPED_TRACE(in.filename().string());
            for (const char* outName : {"book.cbz", "book.lrf"}) {
                const fs::path out = outFolder / outName;
                fixtures::writeFile(out, earlierBytes);
                const JobOutcome outcome = convert(in, out);
                EXPECT_EQ(outcome.status, 1);
                expectMessages(outcome.messages, withPath(expected, in));
                expectEarlierFileKept(out);
                fs::remove(out);
            }
        }
    }
}

} // namespace
