/*
 * Drives the preview window with synthetic documents whose pages can be told apart by shade, and
 * compares what it shows with known pixels or with pages from a separate job. The first test class
 * feeds the window directly through its links and a settings record that the tests edit in place.
 * The second opens it from the dialog and checks how it behaves around trim edits, a running
 * conversion, a new input and a batch. Rendering is put off to the event loop, so after an action
 * that needs a new picture the tests wait until renderDue() is false before they look.
 */
#include "app/previewwindow.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include <gd.h>

#include "app/controlids.h"
#include "app/qttext.h"
#include "app/tavrinwin.h"
#include "engine/jobrunner.h"
#include "settings/conversionsettings.h"
#include "tests/fixtures/layoutfixtures.h"
#include "tests/fixtures/testsupport.h"

namespace {

// Lets a test hold a conversion in its render until released.
struct Gate
{
    // Guards both flags, which the test and the rendering thread share.
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    // Set when a render reaches the gate and never cleared by it, so a test must reset it before
    // it waits for the next render.
    bool waiting = false;

    // Announces the caller, then blocks while the gate is closed. With an open gate the condition
    // already holds and the call goes straight through. The wait gives up the mutex, so the test
    // can look at the flags and open the gate meanwhile.
    void pass()
    {
        std::unique_lock lock(mutex);
        waiting = true;
        changed.notify_all();
        changed.wait(lock, [this] { return !closed; });
    }
    void open()
    {
        const std::lock_guard lock(mutex);
        closed = false;
        changed.notify_all();
    }
};

// Pages whose shade tells them apart: page p is filled with grey 15 p (colour (15 p, 100, 200)
// when not grey) inside a white border, so the content crop keeps it and every page differs.
// Text pages hold a paragraph instead, set smaller on each later page. Rows carry 7 bytes of
// padding, as a processor's stride may.
class ShadeProcessor : public DocProcessor
{
public:
    // The gate is optional: with null, a render never waits. It is not owned and must outlive the
    // processor.
    ShadeProcessor(std::u16string_view path, std::int32_t pageCount, Gate* gate = nullptr)
        : DocProcessor(path), pages(pageCount), hold(gate)
    {
    }

    std::int32_t getInfo(platform::Text256& /*author*/,
                         platform::Text256& /*title*/,
                         platform::Text256& /*subject*/,
                         std::int32_t& pageCount) override
    {
        pageCount = pages;
        return 0;
    }

    void getPageSize(std::int32_t /*page*/, double& w, double& h) override
    {
        // An archive knows no size before it decodes the picture, and reports 1 x 1.
        w = sizeUnknown ? 1 : pointWidth;
        h = sizeUnknown ? 1 : pointHeight;
    }

    // Hands the sink the pages from firstPage (at least 1) to lastPage, where a negative or too
    // large lastPage means the end of the document. An answer other than 0 from the sink ends the
    // run at that page and is returned.
    std::int32_t
    render(std::int32_t firstPage, std::int32_t lastPage, const PageSink& sink) override
    {
        if (hold != nullptr) {
            hold->pass();
        }
        ++renders;
        // A picture from an archive comes in its own pixels whatever zoom was asked for, so the
        // window has to scale it afterwards.
        const float scale = sizeUnknown ? 1.0f : renderScale;
        const int width = static_cast<int>(pointWidth * scale);
        const int height = static_cast<int>(pointHeight * scale);
        const int bpp = grayscale ? 1 : 3;
        // For a page 570 pixels wide this is 577 bytes in grey and 1717 in colour. A reader that
        // took the width for the stride would slant the picture.
        const int stride = width * bpp + 7;
        const std::int32_t last = lastPage < 0 || lastPage > pages ? pages : lastPage;
        for (std::int32_t page = std::max(firstPage, 1); page <= last; ++page) {
            // Starts all white, padding included, so only the content has to be written below.
            std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height, 255);
            if (text) {
                fixtures::TextPage printed(width, height);
                // The line height shrinks with the page number: at 760 pixels high, page 1 gets
                // 760 / 34 = 22 and page 3 gets 760 / 42 = 18. It never falls below 6.
                const int line = std::max(height / (30 + 4 * page), 6);
                printed.paragraph({width / 10, height / 10, width * 9 / 10, height * 9 / 10},
                                  line,
                                  line * 3 / 2,
                                  width / 12,
                                  std::max(line / 2, 3));
                for (int y = 0; y < height; ++y) {
                    for (int x = 0; x < width; ++x) {
                        const unsigned char ink =
                            printed.pixels[static_cast<std::size_t>(y) * width + x];
                        // Copies the grey ink to each channel, so that text stays neutral in
                        // colour pages too.
                        std::fill_n(
                            &pixels[static_cast<std::size_t>(y * stride + x * bpp)], bpp, ink);
                    }
                }
            }
            // The text test sits in the loop condition, so text pages skip the fill. On a 570 x
            // 760 page the fill covers columns 57 to 512 and rows 76 to 683, which leaves a white
            // border of a tenth on each side.
            for (int y = height / 10; !text && y < height * 9 / 10; ++y) {
                for (int x = width / 10; x < width * 9 / 10; ++x) {
                    unsigned char* at = &pixels[static_cast<std::size_t>(y * stride + x * bpp)];
                    // Page 5 gives 75. From page 18 on the value wraps in the byte: 15 * 18 = 270
                    // becomes 14.
                    at[0] = static_cast<unsigned char>(15 * page);
                    if (bpp == 3) {
                        at[1] = 100;
                        at[2] = 200;
                    }
                }
            }
            // Noted before the sink is asked, so the page at which a job stops is in the list as
            // well.
            renderedPages.push_back(page);
            if (const std::int32_t answer = sink(page, pixels.data(), width, height, stride, bpp)) {
                return answer;
            }
        }
        return 0;
    }

    std::int32_t pages;
    Gate* hold;
    // The page size in points, or in pixels when sizeUnknown is set.
    double pointWidth = 60;
    double pointHeight = 80;
    bool sizeUnknown = false; // pictures of pointWidth x pointHeight pixels, as in an archive
    bool text = false;
    // Counts calls of render(), not pages: one call over three pages adds 1 here and three entries
    // to renderedPages.
    int renders = 0;
    std::vector<std::int32_t> renderedPages;
};

// Copies a gd image into a Qt image of its own, so the result stays valid after the job is done
// with the page.
QImage fromGdReference(gdImageStruct* image)
{
    QImage picture(gdImageSX(image), gdImageSY(image), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Resolves palette indexes to colours, so palette and true-colour pages can be
            // compared alike. The value holds red, green and blue from the high byte down, with
            // alpha above them, which the masks drop: 0x4B64C8 becomes (75, 100, 200).
            const int pixel = gdImageGetTrueColorPixel(image, x, y);
            picture.setPixel(x, y, qRgb((pixel >> 16) & 255, (pixel >> 8) & 255, pixel & 255));
        }
    }
    return picture;
}

// Every output page a job over the settings' range makes, in order.
std::vector<QImage> outputPages(DocProcessor& processor, const ConversionSettings& settings)
{
    std::vector<QImage> pages;
    prepareForConversion(processor, settings);
    runPreviewJob(
        processor, settings, [&](const ConversionSettings&, int, int, gdImageStruct* page) {
            // The page is copied inside the callback, and the answer 0 lets the job go on to the
            // next one.
            pages.push_back(fromGdReference(page));
            return 0;
        });
    return pages;
}

// Finds a push button by its control id, for the ids of the dialog and of the preview alike. A
// missing button ends the program with its number instead of passing null to a click.
template <typename Id>
QPushButton* button(QWidget& window, Id id)
{
    auto* found = window.findChild<QPushButton*>(controlName(id));
    if (found == nullptr) {
        qFatal("control %d missing", static_cast<int>(id));
    }
    return found;
}

constexpr PreviewControl first = PreviewControl::first;
constexpr PreviewControl previous = PreviewControl::previous;
constexpr PreviewControl next = PreviewControl::next;
constexpr PreviewControl last = PreviewControl::last;

// The picture area as drawn, and where the picture sits in it.
QImage drawnArea(QWidget& window)
{
    // Grabbing the widget paints all of it, even what is scrolled out of sight. The fixed format
    // matters because images of different formats never compare equal.
    QWidget* area = window.findChild<QWidget*>(controlName(PreviewControl::area));
    return area->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The picture is centred: one of 570 x 760 in an area of 700 x 760 starts at (65, 0).
QPoint pictureOrigin(const QImage& drawn, const QImage& picture)
{
    return {(drawn.width() - picture.width()) / 2, (drawn.height() - picture.height()) / 2};
}

// In milliseconds, for waits that include a whole conversion.
constexpr int jobTimeout = 120000;

} // namespace

// Each test function, and each row of its data, starts with a new window on pages 5 to 9 of a
// 20-page document. The window of 700 x 800 leaves 700 x 760 for the picture.
class PreviewWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        // Created first and released last, so it is there for the window's whole life.
        errors = std::make_unique<fixtures::RecordingErrorSink>();
        record = defaultSettings();
        record.firstPage = 5;
        record.lastPage = 9;
        // The preview job's file check reads the input path.
        dir = std::make_unique<fixtures::TempDir>();
        // The content need not be a PDF, as the pages come from the ShadeProcessor.
        fixtures::writeFile(dir->file("shades.pdf"), "synthetic");
        record.inputPath = platform::fromUtf8(dir->file("shades.pdf").string());
        document = std::make_unique<ShadeProcessor>(u"shades.pdf", 20);
        PreviewLinks links;
        links.record = &record;
        // The window asks for the document through this link and does not own it.
        links.document = [this] { return document.get(); };
        links.gatherOptions = [this] { ++gathered; };
        links.showStatus = [this](const QString& text) { statuses.append(text); };
        window = new PreviewWindow(std::move(links));
        window->resize(700, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The first render waits for the event loop; the tests count renders from a window that
        // has settled.
        QTRY_VERIFY(!window->renderDue());
    }

    void cleanup()
    {
        // The window goes before the document and the folder its links lead to. After a test in
        // which it closed itself the pointer is null, and deleting null does nothing.
        delete window.data();
        document.reset();
        dir.reset();
        statuses.clear();
        gathered = 0;
        errors.reset();
    }

    void opensOnTheFirstPageAtTheFittingZoom()
    {
        QCOMPARE(window->inputPage(), 5);
        QCOMPARE(window->labelText(), QStringLiteral("Input Page:   5 /   9"));
        // Opening renders one page once, not the whole range.
        QCOMPARE(document->renderedPages, std::vector<std::int32_t>{5});
        // The area is 700 x 760: the 60 x 80 page fits its height, 9.5 times.
        QCOMPARE(document->renderScale, 9.5f);
        QCOMPARE(window->picture().size(), QSize(570, 760));
        QCOMPARE(window->windowTitle(), QStringLiteral("Preview"));
    }

    void inputPagesFollowTheButtonsAndTheWheel_data()
    {
        QTest::addColumn<int>("start");
        // Holds a control's id, or 1 and -1 for the two directions of the wheel.
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("expected");
        const auto id = [](PreviewControl control) { return static_cast<int>(control); };
        QTest::newRow("first") << 8 << id(first) << 5;
        // The first page of the range does not stop the button, so pages before the range can be
        // looked at too.
        QTest::newRow("previous goes below the range") << 5 << id(previous) << 4;
        // No page comes before page 1, so the step goes to the start of the range.
        QTest::newRow("previous on page 1 is the first") << 1 << id(previous) << 5;
        QTest::newRow("next") << 6 << id(next) << 7;
        QTest::newRow("next on the last stays") << 9 << id(next) << 9;
        QTest::newRow("last") << 5 << id(last) << 9;
        QTest::newRow("refresh keeps the page") << 7 << id(PreviewControl::refresh) << 7;
        QTest::newRow("wheel towards the user") << 6 << 1 << 7;
        QTest::newRow("wheel away from the user") << 6 << -1 << 5;
    }

    void inputPagesFollowTheButtonsAndTheWheel()
    {
        QFETCH(int, start);
        QFETCH(int, control);
        QFETCH(int, expected);
        reachInputPage(start);
        // Taken after the start page is reached, as the steps to it render too.
        const int renders = document->renders;
        if (control == 1 || control == -1) {
            // One notch of a wheel is 120 units, and a negative value means towards the user,
            // which steps forward.
            QWheelEvent wheel(QPointF(50, 50),
                              window->mapToGlobal(QPointF(50, 50)),
                              QPoint(),
                              QPoint(0, control == 1 ? -120 : 120),
                              Qt::NoButton,
                              Qt::NoModifier,
                              Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(window, &wheel);
        } else {
            QTest::mouseClick(button(*window, static_cast<PreviewControl>(control)),
                              Qt::LeftButton);
        }
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->inputPage(), expected);
        // Exactly one render, even where the page stays the same, as with next on the last page.
        QCOMPARE(document->renders, renders + 1);
        QCOMPARE(document->renderedPages.back(), expected);
        QCOMPARE(window->labelText(), QString::asprintf("Input Page: %3d /   9", expected));
        // Page p is drawn with its own shade in the middle of the picture.
        const QImage& picture = window->picture();
        // Red is 15 p in grey and colour pages alike, so the check holds whatever the default
        // settings choose: 105 for page 7.
        QCOMPARE(qRed(picture.pixel(picture.width() / 2, picture.height() / 2)), 15 * expected);
    }

    void greyAndColourPagesKeepTheirColours_data()
    {
        QTest::addColumn<bool>("grey");
        QTest::addColumn<QRgb>("expected");
        // The window shows page 5, so the shade is 15 * 5 = 75.
        QTest::newRow("grey") << true << qRgb(75, 75, 75);
        QTest::newRow("colour") << false << qRgb(75, 100, 200);
    }

    void greyAndColourPagesKeepTheirColours()
    {
        QFETCH(bool, grey);
        QFETCH(QRgb, expected);
        record.grayscale = grey;
        // Changing the record alone does not reach the picture; the window has to be told to
        // render.
        window->renderAgain();
        QTRY_VERIFY(!window->renderDue());
        const QImage& picture = window->picture();
        QCOMPARE(picture.pixel(picture.width() / 2, picture.height() / 2), expected);
        // Opposite corners lie in the white border, so the page has arrived whole.
        QCOMPARE(picture.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(picture.pixel(picture.width() - 1, picture.height() - 1), qRgb(255, 255, 255));
    }

    void trimFrameMovesWithAnEditWithoutRendering()
    {
        // Page 5 is odd: its frame comes from the odd trims.
        const QImage& picture = window->picture();
        const int renders = document->renders;
        QImage drawn = drawnArea(*window);
        const QPoint at = pictureOrigin(drawn, picture);
        const int row = at.y() + picture.height() / 2;
        // Without trims the left edge is drawn as it is in the picture.
        QCOMPARE(drawn.pixel(at.x(), row), picture.pixel(0, picture.height() / 2));

        // The first trim is the left one, in percent of the width.
        record.trimOdd[0] = 10;
        record.trimEven[1] = 50; // the other parity's trims draw nothing
        // Repaints from the picture already rendered; the render count below must not move.
        window->redraw();
        drawn = drawnArea(*window);
        QCOMPARE(document->renders, renders);
        // With the picture at x = 65, the frame's edge is column 65 + 57 = 122.
        const int edge = at.x() + picture.width() / 10; // 57 of 570
        const QRgb inside = picture.pixel(edge - at.x(), picture.height() / 2);
        const QRgb outside = picture.pixel(edge - at.x() - 1, picture.height() / 2);
        // Column 57 of the picture is the first one kept and is drawn unchanged, while column 56
        // is trimmed and drawn differently.
        QCOMPARE(drawn.pixel(edge, row), inside);
        QVERIFY(drawn.pixel(edge - 1, row) != outside);
        // Trimmed pixels have bit 64 of each channel flipped, so white turns into 191.
        QCOMPARE(drawn.pixel(at.x(), row), qRgb(255 ^ 64, 255 ^ 64, 255 ^ 64));
        // The right trim is still 0, so the right edge keeps its own colour.
        QCOMPARE(drawn.pixel(at.x() + picture.width() - 1, row),
                 picture.pixel(picture.width() - 1, picture.height() / 2));
        // Beside the picture only the background shows.
        QCOMPARE(drawn.pixel(at.x() - 1, row), qRgb(64, 64, 64));
    }

    void picturesOfUnknownSizeFitTheArea_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("expected");
        // The area is 700 x 760.
        QTest::newRow("larger than the area") << QSize(1400, 1800) << QSize(591, 760);
        // Small pictures are enlarged: the factor is the smaller of 700 / 60 and 760 / 80, which
        // is 9.5.
        QTest::newRow("smaller than the area") << QSize(60, 80) << QSize(570, 760);
        // Here the width decides: 700 / 2800 = 0.25, and 700 * 0.25 = 175.
        QTest::newRow("wide") << QSize(2800, 700) << QSize(700, 175);
    }

    void picturesOfUnknownSizeFitTheArea()
    {
        QFETCH(QSize, picture);
        QFETCH(QSize, expected);
        // The size is now reported as 1 x 1 and the requested scale is ignored, so the fit must
        // come from the rendered picture itself.
        document->sizeUnknown = true;
        document->pointWidth = picture.width();
        document->pointHeight = picture.height();
        window->renderAgain();
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->picture().size(), expected);

        // The whole trim frame is on screen: the left trim marks the picture's left edge.
        const QImage shown = window->picture();
        record.trimOdd[0] = 10;
        window->redraw();
        const QImage drawn = drawnArea(*window);
        const QPoint at = pictureOrigin(drawn, shown);
        // A picture larger than the area would give a negative origin. The wide one sits at (0,
        // 292).
        QVERIFY(at.x() >= 0 && at.y() >= 0);
        const int row = at.y() + shown.height() / 2;
        QCOMPARE(drawn.pixel(at.x(), row), qRgb(255 ^ 64, 255 ^ 64, 255 ^ 64));
        const int inside = at.x() + shown.width() / 2;
        // The middle lies inside the frame, where nothing is altered.
        QCOMPARE(drawn.pixel(inside, row), shown.pixel(shown.width() / 2, shown.height() / 2));
    }

    void resizingRendersAtTheNewFit()
    {
        window->resize(window->minimumWidth(), window->minimumHeight());
        QTRY_VERIFY(!window->renderDue());
        const double areaWidth = window->width();
        // 40 pixels of the height do not belong to the picture area, as in 800 - 40 = 760.
        const double areaHeight = window->height() - 40;
        const double scale = std::min(areaWidth / 60, areaHeight / 80);
        // Makes sure that the smallest window really asks for another scale than the one it opened
        // with.
        QVERIFY(scale < 9.5);
        QCOMPARE(document->renderScale, static_cast<float>(scale));
        // Computed from the float that the processor was given, because the width is cut to whole
        // pixels and a double could fall on the other side.
        QCOMPARE(window->picture().width(), static_cast<int>(60 * document->renderScale));
    }

    void outputModeFitsTheWindowAndShowsActualSizeWithScrollBars()
    {
        record.pageWidth = 1200; // taller than the 760-pixel area
        record.pageHeight = 1600;
        // Index 1 of the list is Output mode and index 0 is Input mode.
        window->findChild<QComboBox*>(controlName(PreviewControl::mode))->setCurrentIndex(1);
        QTRY_VERIFY(!window->renderDue());
        // The picture keeps the output page's full size; fitting happens only when it is drawn.
        QCOMPARE(window->picture().size(), QSize(1200, 1600));
        // Fitted as Input mode is: the whole page, 570 x 760, in the middle of the area.
        QImage expected(700, 760, QImage::Format_RGB32);
        // The background beside the page. The scale is 760 / 1600 = 0.475, so the page is 570 wide
        // and starts at (700 - 570) / 2 = 65.
        expected.fill(qRgb(64, 64, 64));
        QPainter(&expected).drawImage(
            65,
            0,
            window->picture().scaled(570, 760, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        QCOMPARE(drawnArea(*window), expected);
        auto* scroller = window->findChild<QScrollArea*>();
        // A maximum of 0 means there is nothing to scroll.
        QCOMPARE(scroller->verticalScrollBar()->maximum(), 0);

        // 1:1 shows the page's own pixels, and scroll bars reach all of it.
        QTest::mouseClick(button(*window, PreviewControl::actualSize), Qt::LeftButton);
        QVERIFY(window->actualSize());
        QCOMPARE(scroller->widget()->size(), QSize(1200, 1600));
        // The scroll bars get their ranges when the new layout is worked out, which may take a
        // turn of the event loop.
        QTRY_VERIFY(scroller->verticalScrollBar()->maximum() > 0);
        QVERIFY(scroller->horizontalScrollBar()->maximum() > 0);
        const QImage drawn = drawnArea(*window);
        QCOMPARE(drawn.copy(0, 0, 1200, 1600), window->picture());

        // Input mode is always fitted.
        window->findChild<QComboBox*>(controlName(PreviewControl::mode))->setCurrentIndex(0);
        QTRY_VERIFY(!window->renderDue());
        // The 1:1 choice made in Output mode does not carry over.
        QCOMPARE(scroller->widget()->size(), QSize(700, 760));
    }

    void pageKeysStepThePages()
    {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Each expected page follows from the step before it, beginning at page 5, so the order of
        // the rows matters.
        const std::pair<Qt::Key, int> steps[] = {{Qt::Key_PageDown, 6},
                                                 {Qt::Key_Right, 7},
                                                 {Qt::Key_Down, 8},
                                                 {Qt::Key_PageUp, 7},
                                                 {Qt::Key_Left, 6},
                                                 {Qt::Key_Up, 5},
                                                 {Qt::Key_End, 9},
                                                 {Qt::Key_Home, 5}};
        for (const auto& [key, page] : steps) {
            // The keys go to the mode list, which would itself use several of them to change its
            // choice. The window has to take them first.
            QTest::keyClick(window->findChild<QComboBox*>(controlName(PreviewControl::mode)), key);
            QTRY_VERIFY(!window->renderDue());
            QCOMPARE(window->inputPage(), page);
        }
        QCOMPARE(window->mode(), PreviewWindow::inputMode); // the list kept its choice
    }

    void outputPagesStepThroughTheWindowAndStopAtItsEnd()
    {
        record.firstPage = 1;
        record.lastPage = 20;
        reachInputPage(1);
        // The output pages of source pages 1 to 11 serve as the reference, although the range runs
        // to 20.
        ConversionSettings whole = record;
        whole.firstPage = 1;
        whole.lastPage = 11;
        // A processor of its own keeps the reference run out of the document's list of rendered
        // pages.
        ShadeProcessor reference(u"shades.pdf", 20);
        const std::vector<QImage> expected = outputPages(reference, whole);
        QVERIFY(expected.size() >= 3);

        window->findChild<QComboBox*>(controlName(PreviewControl::mode))->setCurrentIndex(1);
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->mode(), PreviewWindow::outputMode);
        // The dialog's options are collected once on entering Output mode; the Input renders
        // before it did not ask for them.
        QCOMPARE(gathered, 1);
        // The label counts from 1, while targetPage() counts from 0.
        QCOMPARE(window->labelText(), QStringLiteral("Output Page:   1"));
        QVERIFY(window->picture() == expected[0]);
        // The first output page ends the job: nothing beyond its source page was rendered.
        QCOMPARE(document->renderedPages.back(), 1);

        QTest::mouseClick(button(*window, next), Qt::LeftButton);
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->labelText(), QStringLiteral("Output Page:   2"));
        QVERIFY(window->picture() == expected[1]);

        // Up to the last output page that 11 source pages make, and one beyond it.
        const int lastTarget = static_cast<int>(expected.size()) - 1;
        while (window->targetPage() < lastTarget) {
            QTest::mouseClick(button(*window, next), Qt::LeftButton);
            QTRY_VERIFY(!window->renderDue());
        }
        QVERIFY(window->picture() == expected.back());
        // Emptied so that the check below sees just the attempt to go past the end.
        document->renderedPages.clear();
        QTest::mouseClick(button(*window, next), Qt::LeftButton);
        QTRY_VERIFY(!window->renderDue());
        // The attempt finds no further page, so the window falls back to the last one and its
        // number.
        QCOMPARE(window->targetPage(), lastTarget);
        QCOMPARE(window->labelText(), QString::asprintf("Output Page: %3d", lastTarget + 1));
        QVERIFY(window->picture() == expected.back());
        // The job ran through source page 11 and stopped there, short of the range's last page.
        QCOMPARE(document->renderedPages.back(), 11);

        QTest::mouseClick(button(*window, last), Qt::LeftButton); // no change in Output mode
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->targetPage(), lastTarget);
        QTest::mouseClick(button(*window, first), Qt::LeftButton);
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->targetPage(), 0);
        QTest::mouseClick(button(*window, previous), Qt::LeftButton);
        QTRY_VERIFY(!window->renderDue());
        QCOMPARE(window->targetPage(), 0);
        // Running past the end is an ordinary outcome and reports no error.
        QCOMPARE(errors->messages(), std::vector<std::string>{});
    }

    void outputPreviewMatchesTheConvertedPage_data()
    {
        QTest::addColumn<bool>("reshaped");
        QTest::addColumn<bool>("reflowed");
        QTest::newRow("palette pages") << false << false;
        QTest::newRow("levels, gamma and columns by gutter") << true << false;
        QTest::newRow("reflowed text") << false << true;
    }

    void outputPreviewMatchesTheConvertedPage()
    {
        QFETCH(bool, reshaped);
        QFETCH(bool, reflowed);
        record.firstPage = 1;
        record.lastPage = 3;
        record.grayscale = false;
        // With so few colours the pages go through the palette, so the preview must make the same
        // colour choices as the conversion.
        record.colorCount = 8; // palette pages
        if (reshaped) {
            // The reshaping stages run in the preview's job as in the conversion's.
            record.levelsMode = levelsFixed;
            record.levelBlack = 40;
            record.levelWhite = 120;
            record.gamma = 1.5f;
            record.columnMode = columnsAuto;
            record.skipBlank = true;
        }
        record.outputPath = platform::fromUtf8(dir->file("shades.cbz").string());
        // Converts the three pages with the record as it stands and collects them in order; a
        // result of 0 means success. The processor is new for each run, so nothing carries over
        // from the run before.
        const auto convert = [&](std::vector<QImage>& written) {
            ShadeProcessor converted(u"shades.pdf", 3);
            converted.text = reflowed;
            prepareForConversion(converted, record);
            return runConversionJob(
                converted, record, [&](const ConversionSettings&, int, int, gdImageStruct* page) {
                    written.push_back(fromGdReference(page));
                    return 0;
                });
        };
        std::vector<QImage> fitted;
        if (reflowed) {
            // In portrait, as the profile reads; fitted first, to tell the screens apart.
            applyProfile(record, *findProfile(u"reflow"));
            record.reflow = false;
            QCOMPARE(convert(fitted), 0);
            record.reflow = true;
            record.textSize = 16.0f; // above the pages' own size: more screens than pages
        }
        std::vector<QImage> written;
        QCOMPARE(convert(written), 0);
        QVERIFY(written.size() >= 3);
        if (reflowed) {
            // Proves that the reflow took effect; otherwise the comparison below could pass on
            // pages that were merely fitted.
            QVERIFY(written.size() > fitted.size()); // re-wrapped, not fitted
        }
        // The window's document must print the same text before the preview renders from it.
        document->text = reflowed;

        reachInputPage(1);
        window->findChild<QComboBox*>(controlName(PreviewControl::mode))->setCurrentIndex(1);
        QTRY_VERIFY(!window->renderDue());
        // Compares first and steps afterwards, and leaves before stepping past the last page, so
        // each written page is compared once.
        for (std::size_t page = 0;; ++page) {
            QVERIFY(window->picture() == written[page]);
            if (page + 1 == written.size()) {
                break;
            }
            QTest::mouseClick(button(*window, next), Qt::LeftButton);
            QTRY_VERIFY(!window->renderDue());
        }
        QCOMPARE(errors->messages(), std::vector<std::string>{});
    }

    void escapeClosesTheWindow()
    {
        QTest::keyClick(window, Qt::Key_Escape);
        // The window deletes itself from the event loop, which clears the pointer; cleanup() then
        // has nothing left to delete.
        QTRY_VERIFY(window.isNull());
    }

private:
    // Goes to the start of the range and then one page at a time, waiting for each render. Page 1
    // is reached from 5 by four steps back. The wanted page must lie between 1 and the range's
    // last page: next stays on the last one, so the loop would never end beyond it.
    void reachInputPage(int wanted)
    {
        QTest::mouseClick(button(*window, first), Qt::LeftButton);
        QTRY_VERIFY(!window->renderDue());
        while (window->inputPage() != wanted) {
            QTest::mouseClick(button(*window, window->inputPage() < wanted ? next : previous),
                              Qt::LeftButton);
            QTRY_VERIFY(!window->renderDue());
        }
    }

    std::unique_ptr<fixtures::RecordingErrorSink> errors;
    // The window reads this through a pointer, so tests change it in place and then call redraw()
    // or renderAgain().
    ConversionSettings record;
    std::unique_ptr<fixtures::TempDir> dir;
    std::unique_ptr<ShadeProcessor> document;
    // Does not own the window, but turns null when the window is deleted, by cleanup() or by
    // closing itself.
    QPointer<PreviewWindow> window;
    QStringList statuses;
    int gathered = 0;
};

// The window as the dialog opens and feeds it.
class PreviewFromDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void trimEditsRedrawAndConversionsHoldThePreviewBack()
    {
        fixtures::RecordingErrorSink errors;
        fixtures::TempDir dir;
        // Declared before the dialog so that it outlives the processors that point to it.
        Gate gate;
        int made = 0;
        // The dialog gets its documents from this function, so previews and conversions alike pass
        // through the one gate.
        TavrinWin dialog([&](std::u16string_view path, const ConversionSettings&) {
            ++made;
            return std::make_unique<ShadeProcessor>(path, 3, &gate);
        });
        const QString input = QString::fromStdString(dir.file("book.pdf").string());
        fixtures::writeFile(dir.file("book.pdf"), "synthetic");
        // A single file is only taken as the input; it opens no preview by itself.
        dialog.takeFiles({input});
        QVERIFY(dialog.previewWindow() == nullptr);

        QTest::mouseClick(button(dialog, DialogControl::preview), Qt::LeftButton);
        PreviewWindow* preview = dialog.previewWindow();
        QVERIFY(preview != nullptr);
        // Without a parent it is a window of its own and not part of the dialog.
        QVERIFY(preview->parent() == nullptr);
        QTRY_VERIFY(!preview->renderDue());
        QCOMPARE(preview->labelText(), QStringLiteral("Input Page:   1 /   3"));
        const QImage picture = preview->picture();
        const QImage before = drawnArea(*preview);

        auto* leftTrim = dialog.findChild<QLineEdit*>(controlName(DialogControl::trimLeft));
        leftTrim->setText(QStringLiteral("10"));
        QApplication::processEvents();
        // A trim edit needs no new render, only a repaint.
        QVERIFY(!preview->renderDue());
        const QImage after = drawnArea(*preview);
        const QPoint at = pictureOrigin(after, picture);
        const int row = at.y() + picture.height() / 2;
        QCOMPARE(before.pixel(at.x(), row), picture.pixel(0, picture.height() / 2));
        QVERIFY(after.pixel(at.x(), row) != picture.pixel(0, picture.height() / 2));

        // A conversion holds its render; the preview must not start meanwhile.
        {
            const std::lock_guard lock(gate.mutex);
            gate.closed = true;
            // The preview's own render has already set this flag. Without the reset the wait below
            // would end before the conversion arrived.
            gate.waiting = false;
        }
        auto* outputBox = dialog.findChild<QComboBox*>(controlName(DialogControl::output));
        outputBox->lineEdit()->setText(QString::fromStdString(dir.file("book.cbz").string()));
        QTest::keyClick(outputBox->lineEdit(), Qt::Key_Return);
        QTest::mouseClick(button(dialog, DialogControl::convert), Qt::LeftButton);
        {
            std::unique_lock lock(gate.mutex);
            // Blocks this thread without serving events, so the flag can only come from a render
            // on another thread. The limit keeps a conversion that never starts from hanging the
            // test.
            QVERIFY(gate.changed.wait_for(
                lock, std::chrono::seconds(60), [&] { return gate.waiting; }));
        }
        QTRY_VERIFY(conversionJobRunning());
        // The step is accepted but its render is held back, so the label still names page 1.
        QTest::mouseClick(button(*preview, PreviewControl::next), Qt::LeftButton);
        QTRY_COMPARE(dialog.statusText(),
                     QStringLiteral("The preview waits until the conversion has ended"));
        QVERIFY(preview->renderDue());
        QCOMPARE(preview->labelText(), QStringLiteral("Input Page:   1 /   3"));

        gate.open();
        // Nothing more is clicked: the held render starts by itself once the conversion has ended,
        // and it shows page 2.
        QTRY_VERIFY_WITH_TIMEOUT(!preview->renderDue(), jobTimeout);
        QCOMPARE(dialog.statusText(),
                 "Finished " + QString::fromStdString(dir.file("book.cbz").string()) + "!");
        QCOMPARE(preview->labelText(), QStringLiteral("Input Page:   2 /   3"));
        // The preview and the conversion did not share one processor.
        QVERIFY(made >= 2);

        QTest::keyClick(preview, Qt::Key_Escape);
        QTRY_VERIFY(dialog.previewWindow() == nullptr);
        QCOMPARE(errors.messages(), std::vector<std::string>{});
    }

    void aNewInputStartsOnItsFirstPage()
    {
        fixtures::RecordingErrorSink errors;
        fixtures::TempDir dir;
        TavrinWin dialog([&](std::u16string_view path, const ConversionSettings&) {
            // The file's name decides its length: 60 pages with "long" in the path, otherwise 20.
            const bool longer = path.find(u"long") != std::u16string_view::npos;
            return std::make_unique<ShadeProcessor>(path, longer ? 60 : 20);
        });
        const QString longer = QString::fromStdString(dir.file("long.pdf").string());
        const QString shorter = QString::fromStdString(dir.file("short.pdf").string());
        fixtures::writeFile(dir.file("long.pdf"), "synthetic");
        fixtures::writeFile(dir.file("short.pdf"), "synthetic");
        dialog.takeFiles({longer});
        // The preview opens on the first page of this range, page 50, which the shorter document
        // does not have.
        dialog.findChild<QLineEdit*>(controlName(DialogControl::pages))
            ->setText(QStringLiteral("50-60"));
        QTest::mouseClick(button(dialog, DialogControl::preview), Qt::LeftButton);
        PreviewWindow* preview = dialog.previewWindow();
        QTRY_VERIFY(!preview->renderDue());
        QCOMPARE(preview->inputPage(), 50);

        // The input changes while the preview is open. It must leave page 50 and the old range
        // behind and show page 1 of 20.
        dialog.takeFiles({shorter});
        QTRY_VERIFY(!preview->renderDue());
        QCOMPARE(preview->inputPage(), 1);
        QCOMPARE(preview->labelText(), QStringLiteral("Input Page:   1 /  20"));
        QCOMPARE(errors.messages(), std::vector<std::string>{});
    }

    void previewAfterABatchShowsItsLastFile()
    {
        fixtures::RecordingErrorSink errors;
        fixtures::TempDir dir;
        TavrinWin dialog([&](std::u16string_view path, const ConversionSettings&) {
            return std::make_unique<ShadeProcessor>(path, 3);
        });
        const QString a = QString::fromStdString(dir.file("a.pdf").string());
        const QString b = QString::fromStdString(dir.file("b.pdf").string());
        fixtures::writeFile(dir.file("a.pdf"), "synthetic");
        fixtures::writeFile(dir.file("b.pdf"), "synthetic");
        // Several files at once start converting without a click, so the test waits for the
        // batch's final status.
        dialog.takeFiles({a, b}); // nothing was chosen before: the Input box is empty
        QTRY_COMPARE_WITH_TIMEOUT(
            dialog.statusText(), QStringLiteral("2 books written"), jobTimeout);

        QTest::mouseClick(button(dialog, DialogControl::preview), Qt::LeftButton);
        PreviewWindow* preview = dialog.previewWindow();
        QTRY_VERIFY(!preview->renderDue());
        QCOMPARE(preview->labelText(), QStringLiteral("Input Page:   1 /   3"));
        // Output mode runs a job, which checks the input path, so an input left empty after the
        // batch would show up as an error here.
        preview->findChild<QComboBox*>(controlName(PreviewControl::mode))->setCurrentIndex(1);
        QTRY_VERIFY(!preview->renderDue());
        QCOMPARE(errors.messages(), std::vector<std::string>{});
        QCOMPARE(preview->labelText(), QStringLiteral("Output Page:   1"));
        // The dialog's settings now name the last file of the batch.
        QCOMPARE(toQString(dialog.settings().inputPath), b);
        QVERIFY(!preview->picture().isNull());
    }
};

// Two test classes need a main of their own. The | evaluates both runs, so a failure in one does
// not skip the other, and the result is non-zero if either fails.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    PreviewWindowTest window;
    PreviewFromDialogTest dialog;
    return QTest::qExec(&window, argc, argv) | QTest::qExec(&dialog, argc, argv);
}

#include "previewwindow_test.moc"
