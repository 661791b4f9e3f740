/*
 * Builds trees of small pictures on disk, runs a FolderProcessor over them and checks which files
 * become pages, in what order, and what gets reported. A picture's width stands for its identity:
 * render passes pages to a sink, widthsOf collects their widths, and the tests compare that list
 * with the expected one. The processor takes its list of pictures when it is constructed, so a
 * file removed or added later shows the difference between the list and the disk. Messages gather
 * in the fixture's error sink, which one test clears halfway before it checks a second folder.
 */
#include "input/folderprocessor.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/archivefixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

namespace fs = std::filesystem;

// Renders pages first to last, where a last of -1 runs to the end. The check on render is
// non-fatal, so the widths gathered up to a failure are still returned and show in the comparison.
std::vector<std::int32_t> widthsOf(DocProcessor& processor, std::int32_t first, std::int32_t last)
{
    std::vector<std::int32_t> widths;
    const PageSink sink = [&widths](std::int32_t,
                                    const unsigned char*,
                                    std::int32_t width,
                                    std::int32_t,
                                    std::int32_t,
                                    std::int32_t) {
        widths.push_back(width);
        return 0;
    };
    EXPECT_EQ(processor.render(first, last, sink), 0);
    return widths;
}

std::string png(int width)
{
    return fixtures::pngPicture(width, 1, 0, 0, 0);
}

class FolderProcessorTest : public testing::Test
{
protected:
    fs::path folder(const std::string& name)
    {
        const fs::path path = dir.file(name);
        fs::create_directories(path);
        return path;
    }

    // It is never passed to a processor, yet receives its messages, so it has to exist before a
    // processor is constructed.
    fixtures::RecordingErrorSink errors;
    fixtures::TempDir dir;
};

TEST_F(FolderProcessorTest, PagesAreThePicturesOfTheFolderTreeByName)
{
    const fs::path root = folder("vol.2");
    fs::create_directories(root / "ch10");
    fs::create_directories(root / "ch2");
    // The next writes put a valid picture of width 3 in here and a .gif name with the prefix "._"
    // in ch2. Neither may become a page, nor may notes.txt, and none may cause a message.
    fs::create_directories(root / "__MACOSX");
    fixtures::writeFile(root / "cover.JPG", fixtures::jpegPicture(5, 2, 0, 0, 0));
    fixtures::writeFile(root / "ch10" / "p1.png", png(101));
    fixtures::writeFile(root / "ch2" / "p10.webp", fixtures::webpPicture(210, 1, 0, 0, 0));
    fixtures::writeFile(root / "ch2" / "p9.gif", fixtures::gifPicture(29, 1, 0, 0, 0));
    fixtures::writeFile(root / "ch2" / "._p9.gif", "resource fork");
    fixtures::writeFile(root / "__MACOSX" / "p1.png", png(3));
    fixtures::writeFile(root / "notes.txt", "not a picture");
    // A link to a picture is a picture; a link back to the folder is not walked into.
    fs::create_symlink(root / "cover.JPG", root / "zz-link.jpg");
    fs::create_directory_symlink(root, root / "ch2" / "loop");

    FolderProcessor bytes(root.u16string());
    platform::Text256 author = platform::makeText(u"a");
    platform::Text256 title = platform::makeText(u"t");
    // The title starts as "t" and must be replaced by the folder's name, while the author "a" must
    // survive getInfo.
    platform::Text256 subject{};
    std::int32_t count = 0;
    EXPECT_EQ(bytes.getInfo(author, title, subject, count), 0);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(platform::textView(title), u"vol.2"); // the whole name, dot and all
    EXPECT_EQ(platform::textView(author), u"a");
    // By default names compare character by character: "ch10" comes before "ch2" since '1' < '2',
    // and likewise "p10" before "p9". The two fives are cover.JPG and the link to it.
    EXPECT_EQ(widthsOf(bytes, 1, -1), (std::vector<std::int32_t>{101, 210, 29, 5, 5}));

    FolderProcessor natural(root.u16string(), PageOrder::natural);
    // Natural order compares runs of digits as numbers, so ch2 precedes ch10 and p9 precedes p10:
    // 29, 210, 101.
    EXPECT_EQ(widthsOf(natural, 1, -1), (std::vector<std::int32_t>{29, 210, 101, 5, 5}));
    const auto another = natural.openAnother();
    ASSERT_NE(another, nullptr);
    EXPECT_EQ(widthsOf(*another, 2, 2), std::vector<std::int32_t>{210});
    EXPECT_TRUE(errors.messages().empty());
}

TEST_F(FolderProcessorTest, PicturesThatGoMissingOrAreDamagedAreSkipped)
{
    const fs::path root = folder("book");
    fixtures::writeFile(root / "a.png", png(1));
    fixtures::writeFile(root / "b.png", png(2));
    fixtures::writeFile(root / "c.png", "damaged");
    FolderProcessor processor(root.u16string());
    // The removal must follow the constructor: a.png is then already listed, and its absence is
    // noticed only when it is rendered.
    fs::remove(root / "a.png");
    EXPECT_EQ(widthsOf(processor, 1, -1), std::vector<std::int32_t>{2});
    EXPECT_EQ(errors.messages(),
              (std::vector<std::string>{"Cannot read a.png in the folder " + root.string() + "\n",
                                        "Could not recognize image format of file: c.png\n"}));
}

TEST_F(FolderProcessorTest, AFolderWithoutPicturesOrTooDeepIsReported)
{
    const fs::path empty = folder("empty");
    fs::create_directories(empty / "sub");
    fixtures::writeFile(empty / "sub" / "notes.txt", "no pictures");
    // A file of no bytes is not listed even with a picture's name, unlike c.png above, which has
    // content and fails only at rendering.
    fixtures::writeFile(empty / "blank.png", "");
    FolderProcessor none(empty.u16string());
    platform::Text256 author{};
    platform::Text256 title{};
    platform::Text256 subject{};
    // Starting at -1 proves that getInfo writes the 0 itself even though it returns 1.
    std::int32_t count = -1;
    EXPECT_EQ(none.getInfo(author, title, subject, count), 1);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(none.render(1, -1, [](auto...) { return 0; }), 1);
    // Both getInfo and render fail here, but the message is expected once.
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"The folder " + empty.string() + " holds no pictures!"});

    errors.clear();
    fs::path deep = folder("deep");
    const fs::path top = deep;
    fixtures::writeFile(deep / "p0.png", png(1));
    // Gives maxDepth + 1 folders a picture each, since the top one has p0.png. The top counts as
    // the first level, so with a limit of 16 there are 17 pictures and 16 get listed; the deepest
    // is left out.
    for (int level = 1; level <= FolderProcessor::maxDepth; ++level) {
        deep /= "d";
        fs::create_directory(deep);
        fixtures::writeFile(deep / "p.png", png(1));
    }
    FolderProcessor bounded(top.u16string());
    EXPECT_EQ(bounded.pictures().size(), static_cast<std::size_t>(FolderProcessor::maxDepth));
    // Every render worker takes the one walk's pictures: the folder is not walked again, so
    // its message comes once, and a picture added since is not a page.
    fixtures::writeFile(top / "p1.png", png(2));
    bounded.renderScale = 2.0f;
    bounded.grayscale = false;
    const auto another = bounded.openAnother();
    ASSERT_NE(another, nullptr);
    EXPECT_EQ(another->renderScale, 2.0f);
    EXPECT_FALSE(another->grayscale);
    EXPECT_EQ(widthsOf(*another, 1, -1), widthsOf(bounded, 1, -1));
    EXPECT_EQ(widthsOf(*another, 1, -1).size(),
              static_cast<std::size_t>(FolderProcessor::maxDepth));
    EXPECT_EQ(errors.messages(),
              std::vector<std::string>{"Read only the first 100000 entries of the folder " +
                                       top.string() + ", at most 16 folders deep\n"});
}

} // namespace
