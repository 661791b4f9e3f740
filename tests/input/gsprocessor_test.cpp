#include "input/gsprocessor.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "settings/conversionsettings.h"
#include "tests/fixtures/pdffixtures.h"
#include "tests/fixtures/psfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Renders at 36 dpi: small rasters keep the interpreter quick.
constexpr float testScale = 0.5f;
constexpr double testDpi = 36;

struct DeliveredPage
{
    std::int32_t page;
    int barPage;
    std::int32_t width;
    std::int32_t height;
    std::int32_t rowStride;
    std::int32_t bytesPerPixel;
};

// Records every page it is handed and answers stopAt's page with answer.
struct RecordingSink
{
    std::vector<DeliveredPage> pages;
    std::int32_t stopAtCall = 0; // 1-based call that answers `answer`; 0 never
    std::int32_t answer = 0;

    PageSink sink(double dpi = testDpi)
    {
        return [this, dpi](std::int32_t page,
                           const unsigned char* pixels,
                           std::int32_t width,
                           std::int32_t height,
                           std::int32_t rowStride,
                           std::int32_t bytesPerPixel) {
            pages.push_back({page,
                             fixtures::psBarPage(pixels, width, height, rowStride, dpi),
                             width,
                             height,
                             rowStride,
                             bytesPerPixel});
            return static_cast<std::int32_t>(pages.size()) == stopAtCall ? answer : 0;
        };
    }
    std::vector<std::int32_t> numbers() const
    {
        std::vector<std::int32_t> result;
        for (const auto& page : pages) {
            result.push_back(page.page);
        }
        return result;
    }
    std::vector<int> bars() const
    {
        std::vector<int> result;
        for (const auto& page : pages) {
            result.push_back(page.barPage);
        }
        return result;
    }
};

// Sets TAVRIN_GS_LIBRARY for the test's lifetime.
class LibraryOverride
{
public:
    explicit LibraryOverride(const std::string& path)
    {
        if (const char* value = std::getenv("TAVRIN_GS_LIBRARY")) {
            saved = value;
        }
        setenv("TAVRIN_GS_LIBRARY", path.c_str(), 1);
    }
    ~LibraryOverride()
    {
        if (saved) {
            setenv("TAVRIN_GS_LIBRARY", saved->c_str(), 1);
        } else {
            unsetenv("TAVRIN_GS_LIBRARY");
        }
    }

private:
    std::optional<std::string> saved;
};

class GSProcessorTest : public ::testing::Test
{
protected:
    std::u16string writePs(const std::string& name, const std::string& text)
    {
        fixtures::writeFile(dir.file(name), text);
        return dir.file(name).u16string();
    }
    std::unique_ptr<GSProcessor> open(const std::u16string& path)
    {
        auto processor = std::make_unique<GSProcessor>(path);
        processor->renderScale = testScale;
        return processor;
    }

    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

int fakeRevision(void* /*revision*/, int /*length*/)
{
    return 0;
}

int failingRevision(void* /*revision*/, int /*length*/)
{
    return 1;
}

} // namespace

TEST(GhostscriptArguments, PassesPagesOnlyWhenNeeded)
{
    const std::vector<std::string> common{"-q",
                                          "-dBATCH",
                                          "-dSAFER",
                                          "-dNOPAUSE",
                                          "-dMaxBitmap=200000000",
                                          "-sDEVICE=display",
                                          "-dTextAlphaBits=4",
                                          "-dGraphicsAlphaBits=4",
                                          "-dAlignToPixels=0",
                                          "-dGridFitTT=3",
                                          "-dUseCropBox",
                                          "-r299"};
    const std::tuple<std::int32_t, std::int32_t, std::vector<std::string>> cases[] = {
        {1, -1, {}},
        {3, 7, {"-dFirstPage=3", "-dLastPage=7"}},
        {2, -1, {"-dFirstPage=2"}},
        {1, 4, {"-dLastPage=4"}},
    };
    for (const auto& [first, last, pageElements] : cases) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
        auto expected = common;
        expected.insert(expected.end(), pageElements.begin(), pageElements.end());
        expected.push_back("-dDisplayFormat=67586");
        EXPECT_EQ(ghostscriptArguments(300.0f / 72.0f, first, last), expected);
    }
}

TEST(GhostscriptArguments, ResolutionIsTheTruncatedScaleTimes72)
{
    const std::tuple<float, const char*> cases[] = {
        {300.0f / 72.0f, "-r299"},
        {0.5f, "-r36"},
        {2.0f, "-r144"},
        {0.0f, "-r1"},
        {-3.0f, "-r1"},
        {1e30f, "-r100000"},
    };
    for (const auto& [scale, expected] : cases) {
        SCOPED_TRACE(scale);
        EXPECT_EQ(ghostscriptArguments(scale, 1, -1)[11], expected);
    }
}

TEST(CheckGhostscriptApi, NamesTheFirstMissingEntryPointInOrder)
{
    const std::vector<std::string> required{"gsapi_new_instance",
                                            "gsapi_delete_instance",
                                            "gsapi_set_stdio",
                                            "gsapi_set_poll",
                                            "gsapi_set_display_callback",
                                            "gsapi_init_with_args",
                                            "gsapi_run_string",
                                            "gsapi_exit",
                                            "gsapi_run_file",
                                            "gsapi_remove_control_path",
                                            "gsapi_purge_control_paths"};
    std::map<std::string, void*> symbols;
    symbols["gsapi_revision"] = reinterpret_cast<void*>(&fakeRevision);
    for (const auto& name : required) {
        symbols[name] = reinterpret_cast<void*>(&fakeRevision); // never called here
    }
    const auto lookupIn = [](const std::map<std::string, void*>& table) {
        return [&table](const char* name) -> void* {
            const auto it = table.find(name);
            return it == table.end() ? nullptr : it->second;
        };
    };

    // The visual tracer is absent from current releases and never called: not needed.
    EXPECT_EQ(checkGhostscriptApi(lookupIn(symbols)), "");

    for (const auto& name : required) {
        SCOPED_TRACE(name);
        auto lacking = symbols;
        lacking.erase(name);
        EXPECT_EQ(checkGhostscriptApi(lookupIn(lacking)), "Can't find " + name + "\n");
    }
    auto lacking = symbols;
    lacking.erase("gsapi_revision");
    lacking.erase("gsapi_new_instance");
    EXPECT_EQ(checkGhostscriptApi(lookupIn(lacking)), "Can't find gsapi_revision\n");

    auto old = symbols;
    old["gsapi_revision"] = reinterpret_cast<void*>(&failingRevision);
    EXPECT_EQ(checkGhostscriptApi(lookupIn(old)),
              "Unable to identify Ghostscript DLL revision - it must be newer than needed.\n");
}

TEST_F(GSProcessorTest, DeliversTheRequestedPagesInGrey)
{
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    const std::tuple<std::int32_t, std::int32_t, std::vector<std::int32_t>> cases[] = {
        {1, -1, {1, 2, 3, 4, 5}},
        {3, -1, {3, 4, 5}},
        {2, 4, {2, 3, 4}},
        {5, 5, {5}},
        {4, 99, {4, 5}},
        {0, 2, {1, 2}},
        {4, 3, {}},
    };
    for (const auto& [first, last, expected] : cases) {
        SCOPED_TRACE(std::to_string(first) + " to " + std::to_string(last));
        auto processor = open(path);
        processor->grayscale = false; // the interpreter delivers grey all the same
        RecordingSink recorder;
        EXPECT_EQ(processor->render(first, last, recorder.sink()), 0);
        EXPECT_EQ(recorder.numbers(), expected);
        EXPECT_EQ(recorder.bars(), std::vector<int>(expected.begin(), expected.end()));
        for (const auto& page : recorder.pages) {
            EXPECT_EQ(page.bytesPerPixel, 1);
            EXPECT_EQ(page.width, 306); // 612 points at 36 dpi
            EXPECT_EQ(page.height, 396);
            EXPECT_GE(page.rowStride, page.width);
        }
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, DefaultScaleRendersAt299Dpi)
{
    auto processor = std::make_unique<GSProcessor>(writePs("one.ps", fixtures::psDocument(1)));
    RecordingSink recorder;
    EXPECT_EQ(processor->render(1, -1, recorder.sink(299)), 0);
    ASSERT_EQ(recorder.pages.size(), 1u);
    // A Letter page at 300 dpi would be 2550 x 3300.
    EXPECT_EQ(recorder.pages[0].width, 2542);
    EXPECT_EQ(recorder.pages[0].height, 3289);
    EXPECT_EQ(recorder.pages[0].barPage, 1);
}

TEST_F(GSProcessorTest, StopsTheInterpreterWhenTheSinkAnswersNonZero)
{
    const auto psPath = writePs("five.ps", fixtures::psDocument(5));
    fixtures::writePdf(dir.file("five.pdf"), fixtures::textPdf(5));
    errors.clear();
    for (const auto& path : {psPath, dir.file("five.pdf").u16string()}) {
        SCOPED_TRACE(platform::toUtf8(path));
        auto processor = open(path);
        RecordingSink recorder;
        recorder.stopAtCall = 2;
        recorder.answer = 7;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 7);
        EXPECT_EQ(recorder.numbers(), (std::vector<std::int32_t>{1, 2}));
    }
    // The interpreter's complaint about being stopped is not shown.
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, DamagedFileShowsTheErrorReportOnce)
{
    auto processor = open(writePs("bad.ps", fixtures::damagedPs()));
    RecordingSink recorder;
    EXPECT_EQ(processor->render(1, -1, recorder.sink()), 1);
    EXPECT_EQ(recorder.numbers(), std::vector<std::int32_t>{1});
    const auto messages = errors.messages();
    ASSERT_EQ(messages.size(), 1u);
    // The explanation from the interpreter's standard output comes first, without the stacks it
    // dumps or what the document printed; then its error output, which names the interpreter
    // and its version.
    EXPECT_TRUE(messages[0].starts_with("Error: /undefined in thisNameIsNotDefined\n"))
        << messages[0];
    EXPECT_TRUE(messages[0].ends_with(": Unrecoverable error, exit code 1\n")) << messages[0];
    EXPECT_EQ(messages[0].find("stack"), std::string::npos) << messages[0];
    EXPECT_EQ(messages[0].find("chatter"), std::string::npos) << messages[0];
}

TEST_F(GSProcessorTest, OversizedPageIsRenderedAtAResolutionThatFits)
{
    // 40000 points at 36 dpi is 20000 x 20000 pixels, above the frame limit of 200 million;
    // at 25 dpi it is 13889 x 13889. A PDF page is held to 14400 points, so it is made too large
    // by the resolution: 28800 pixels at 144 dpi, 14000 at 70. The Letter page after the large
    // one has its own size when the large one is skipped to reach it.
    const auto psPath = writePs("huge.ps", fixtures::psDocument({{}, {40000, 40000}, {}}));
    fixtures::PdfDocument pdf;
    fixtures::PdfPage hugePage;
    hugePage.width = 14400;
    hugePage.height = 14400;
    pdf.pages = {fixtures::PdfPage{}, hugePage, fixtures::PdfPage{}};
    fixtures::writePdf(dir.file("huge.pdf"), pdf);
    const std::vector<std::string> fitted = {
        "Page 2 is too large to render (20000 x 20000 pixels), rendered at 25 dpi\n"};
    const std::tuple<const char*,
                     std::u16string,
                     float,
                     std::int32_t,
                     std::int32_t,
                     std::vector<std::int32_t>,
                     std::vector<std::int32_t>,
                     std::vector<std::string>>
        cases[] = {
            // what, path, scale, first, last, pages, their widths, messages
            {"PostScript", psPath, testScale, 1, -1, {1, 2, 3}, {306, 13889, 306}, fitted},
            {"ending at it", psPath, testScale, 1, 2, {1, 2}, {306, 13889}, fitted},
            {"starting at it", psPath, testScale, 2, 3, {2, 3}, {13889, 306}, fitted},
            {"starting after it", psPath, testScale, 3, -1, {3}, {306}, {}},
            {"PDF",
             dir.file("huge.pdf").u16string(),
             2.0f,
             1,
             -1,
             {1, 2, 3},
             {1224, 14000, 1224},
             {"Page 2 is too large to render (28800 x 28800 pixels), rendered at 70 dpi\n"}},
        };
    for (const auto& [what, path, scale, first, last, pages, widths, messages] : cases) {
        SCOPED_TRACE(what);
        errors.clear();
        auto processor = open(path);
        processor->renderScale = scale;
        RecordingSink recorder;
        EXPECT_EQ(processor->render(first, last, recorder.sink(scale * 72.0)), 0);
        EXPECT_EQ(recorder.numbers(), pages);
        std::vector<std::int32_t> delivered;
        for (const auto& page : recorder.pages) {
            delivered.push_back(page.width);
        }
        EXPECT_EQ(delivered, widths);
        EXPECT_EQ(errors.messages(), messages);
    }
}

TEST_F(GSProcessorTest, CancelStopsTheInterpreter)
{
    // After its one page the stand-in loops until its poll callback says stop, as a library
    // built with interrupt checks does for a document that loops forever. The installed library
    // is built without them and never polls: there the cancel takes effect at the next page,
    // which the sink, answering 0, would otherwise receive.
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    const std::tuple<const char*, std::optional<std::string>> cases[] = {
        {"stand-in library", TAVRIN_FAKE_GHOSTSCRIPT},
        {"installed library", std::nullopt},
    };
    for (const auto& [what, library] : cases) {
        SCOPED_TRACE(what);
        std::optional<LibraryOverride> override;
        if (library) {
            override.emplace(*library);
        }
        std::atomic<std::int32_t> status{0};
        std::latch started(1);
        std::latch cancelled(1);
        std::thread canceller([&] {
            started.wait();
            status = 2;
            cancelled.count_down();
        });
        auto processor = open(path);
        processor->runningJobStatus = &status;
        std::vector<std::int32_t> pages;
        const PageSink sink = [&](std::int32_t page,
                                  const unsigned char*,
                                  std::int32_t,
                                  std::int32_t,
                                  std::int32_t,
                                  std::int32_t) {
            pages.push_back(page);
            if (pages.size() == 1) {
                started.count_down();
                cancelled.wait();
            }
            return 0;
        };
        const std::int32_t result = processor->render(1, -1, sink);
        if (pages.empty()) {
            started.count_down();
        }
        canceller.join();
        EXPECT_EQ(result, 2);
        EXPECT_EQ(pages, std::vector<std::int32_t>{1});
        processor.reset();
        if (library) {
            void* module = dlopen(library->c_str(), RTLD_NOW | RTLD_NOLOAD);
            ASSERT_NE(module, nullptr);
            const auto instances =
                reinterpret_cast<int (*)()>(dlsym(module, "fakeGhostscriptInstances"));
            ASSERT_NE(instances, nullptr);
            EXPECT_EQ(instances(), 0); // the instance was ended and deleted
            dlclose(module);
        }
    }
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, DocumentCannotTouchOtherFiles)
{
    // dir lies in the system's temporary folder, which -dSAFER alone leaves open to documents
    // for reading, writing, renaming and deleting; the working directory stands for the
    // user's folders.
    fixtures::writeFile(dir.file("victim.txt"), "keep");
    fixtures::writeFile(dir.file("moved.txt"), "keep");
    fixtures::writeFile(dir.file("secret.txt"), "secret");
    const std::string folder = dir.path().string();
    const auto here = std::filesystem::current_path() / "tavrin-made-here.txt";
    const std::string attempts[] = {
        "(" + folder + "/made.txt) (w) file closefile",
        "(" + here.string() + ") (w) file closefile",
        "(" + folder + "/victim.txt) deletefile",
        "(" + folder + "/moved.txt) (" + folder + "/renamed.txt) renamefile",
        "(%pipe%echo piped > " + folder + "/piped.txt) (w) file closefile",
        "(" + folder + "/secret.txt) (r) file 6 string readstring pop pop",
    };
    // The bar on the one page is as wide as the count of attempts that worked.
    std::string document = "%!PS\n/worked 0 def\n"
                           "/try { stopped { clear } { /worked worked 1 add def } ifelse } def\n";
    for (const auto& attempt : attempts) {
        document += "{ " + attempt + " } try\n";
    }
    document += "<< /PageSize [612 792] >> setpagedevice\n"
                "0 setgray 0 720 worked 20 mul 36 rectfill showpage\n";
    auto processor = open(writePs("attack.ps", document));
    RecordingSink recorder;
    EXPECT_EQ(processor->render(1, -1, recorder.sink()), 0);
    EXPECT_EQ(recorder.bars(), std::vector<int>{0});

    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_EQ(names, (std::set<std::string>{"attack.ps", "moved.txt", "secret.txt", "victim.txt"}));
    EXPECT_EQ(fixtures::readFile(dir.file("victim.txt")), "keep");
    EXPECT_FALSE(std::filesystem::exists(here));
    std::filesystem::remove(here);
}

TEST_F(GSProcessorTest, DocumentReadsAnEmptyStandardInput)
{
    // The page's bar is as wide as the bytes the document could read from %stdin.
    const auto path = writePs("stdin.ps",
                              "%!PS\n<< /PageSize [612 792] >> setpagedevice\n"
                              "(%stdin) (r) file 10 string readstring pop length\n"
                              "20 mul 0 792 72 sub 3 -1 roll 36 rectfill showpage\n");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], "abc", 3), 3);
    close(fds[1]);
    const int savedStdin = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    auto processor = open(path);
    RecordingSink recorder;
    const std::int32_t result = processor->render(1, -1, recorder.sink());
    dup2(savedStdin, 0);
    close(savedStdin);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(recorder.bars(), std::vector<int>{0});
}

TEST_F(GSProcessorTest, MissingOrForeignLibraryFailsBeforeAnyPage)
{
    const auto path = writePs("five.ps", fixtures::psDocument(5));
    Dl_info libc{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&std::printf), &libc), 0);
    const std::tuple<std::string, const char*> cases[] = {
        {"/nowhere/libgs.so.10",
         "Can't load Ghostscript DLL. Please be sure to install Ghostscript"},
        {libc.dli_fname, "Can't find gsapi_revision\n"},
    };
    for (const auto& [library, message] : cases) {
        SCOPED_TRACE(library);
        errors.clear();
        LibraryOverride override(library);
        auto processor = open(path);
        RecordingSink recorder;
        EXPECT_EQ(processor->render(1, -1, recorder.sink()), 1);
        EXPECT_TRUE(recorder.pages.empty());
        EXPECT_EQ(errors.messages(), std::vector<std::string>{message});
    }
}

TEST_F(GSProcessorTest, RendersFromTwoThreadsOneAfterTheOther)
{
    const auto path = writePs("three.ps", fixtures::psDocument(3));
    RecordingSink first;
    RecordingSink second;
    std::int32_t firstResult = -1;
    std::int32_t secondResult = -1;
    auto a = open(path);
    auto b = open(path);
    std::thread other([&] { secondResult = b->render(1, -1, second.sink()); });
    firstResult = a->render(1, -1, first.sink());
    other.join();
    EXPECT_EQ(firstResult, 0);
    EXPECT_EQ(secondResult, 0);
    EXPECT_EQ(first.bars(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(second.bars(), (std::vector<int>{1, 2, 3}));
}

TEST_F(GSProcessorTest, PostScriptHasNoInformationSizeOrContents)
{
    ConversionSettings settings = defaultSettings();
    const auto processor = createDocProcessor(writePs("a.ps", fixtures::psDocument(2)), settings);
    ASSERT_NE(processor, nullptr);
    auto author = platform::makeText(u"Default author");
    auto title = platform::makeText(u"Default title");
    auto subject = platform::makeText(u"Default subject");
    std::int32_t pageCount = 0;
    EXPECT_EQ(processor->getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(pageCount, -1);
    EXPECT_EQ(platform::textView(author), u"Default author");
    EXPECT_EQ(platform::textView(title), u"Default title");
    EXPECT_EQ(platform::textView(subject), u"Default subject");
    double width = 0;
    double height = 0;
    processor->getPageSize(1, width, height);
    EXPECT_EQ(width, 1);
    EXPECT_EQ(height, 1);
    EXPECT_TRUE(processor->toc.empty());
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, PdfTakesInformationAndContentsFromPoppler)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    ConversionSettings settings = defaultSettings();
    settings.useGhostscript = 1;
    auto processor = createDocProcessor(dir.file("sample.pdf").u16string(), settings);
    ASSERT_NE(dynamic_cast<GSProcessor*>(processor.get()), nullptr);

    auto author = platform::makeText(u"x");
    auto title = platform::makeText(u"x");
    auto subject = platform::makeText(u"x");
    std::int32_t pageCount = 0;
    EXPECT_EQ(processor->getInfo(author, title, subject, pageCount), 0);
    EXPECT_EQ(pageCount, 5);
    EXPECT_EQ(platform::textView(title), u"Sample Book");
    EXPECT_EQ(platform::textView(author), u"Ren\u00e9 Tavrin");

    double width = 0;
    double height = 0;
    processor->getPageSize(2, width, height);
    EXPECT_EQ(width, 595); // A4 in whole points
    EXPECT_EQ(height, 841);

    ASSERT_EQ(processor->toc.size(), 5u);
    EXPECT_EQ(platform::textView(processor->toc[0].title), u"Introduction");
    EXPECT_EQ(processor->toc[0].page, 1);
    EXPECT_EQ(platform::textView(processor->toc[3].title), u"Diagram");
    EXPECT_EQ(processor->toc[3].page, 4);

    processor->renderScale = testScale;
    RecordingSink recorder;
    EXPECT_EQ(processor->render(2, 3, recorder.sink()), 0);
    ASSERT_EQ(recorder.numbers(), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(recorder.pages[0].width, 298); // A4 at 36 dpi
    EXPECT_EQ(recorder.pages[1].width, 306); // Letter
    EXPECT_EQ(errors.messages(), std::vector<std::string>{});
}

TEST_F(GSProcessorTest, NoTocLeavesThePdfContentsEmpty)
{
    fixtures::writeSamplePdf(dir.file("sample.pdf"));
    ConversionSettings settings = defaultSettings();
    settings.useGhostscript = 1;
    settings.noToc = 1;
    const auto processor = createDocProcessor(dir.file("sample.pdf").u16string(), settings);
    ASSERT_NE(processor, nullptr);
    EXPECT_TRUE(processor->toc.empty());
}
