// The preview on a screen of two device pixels per unit: the program runs with QT_SCALE_FACTOR=2,
// set before the application starts.
#include <QApplication>
#include <QWidget>
#include <QtTest>
#include <memory>
#include <vector>

#include "app/controlids.h"
#include "app/previewwindow.h"
#include "input/docprocessor.h"
#include "settings/conversionsettings.h"

namespace {

// A page of 60 x 80 points whose pixels alternate black and white, at any zoom: any doubling of
// pixels on the way to the screen shows as pairs.
class CheckerProcessor : public DocProcessor
{
public:
    CheckerProcessor() : DocProcessor(u"checker.pdf") {}

    std::int32_t getInfo(platform::Text256& /*author*/,
                         platform::Text256& /*title*/,
                         platform::Text256& /*subject*/,
                         std::int32_t& pageCount) override
    {
        pageCount = 1;
        return 0;
    }

    void getPageSize(std::int32_t /*page*/, double& w, double& h) override
    {
        w = 60;
        h = 80;
    }

    std::int32_t
    render(std::int32_t /*firstPage*/, std::int32_t /*lastPage*/, const PageSink& sink) override
    {
        const int width = static_cast<int>(60 * renderScale);
        const int height = static_cast<int>(80 * renderScale);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                pixels[static_cast<std::size_t>(y) * width + x] = (x + y) % 2 != 0 ? 255 : 0;
            }
        }
        return sink(1, pixels.data(), width, height, width, 1);
    }
};

} // namespace

class PreviewSharpnessTest : public QObject
{
    Q_OBJECT

private slots:
    void pagesAreRenderedForTheScreensPixels()
    {
        ConversionSettings record = defaultSettings();
        record.firstPage = 1;
        record.lastPage = 1;
        CheckerProcessor document;
        PreviewLinks links;
        links.record = &record;
        links.document = [&document] { return &document; };
        auto* window = new PreviewWindow(std::move(links));
        const std::unique_ptr<PreviewWindow> owner(window);
        window->resize(700, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        if (window->devicePixelRatioF() != 2.0) {
            QSKIP("the platform does not scale by QT_SCALE_FACTOR");
        }
        QTRY_VERIFY(!window->renderDue());
        // The 700 x 760 area holds 1400 x 1520 pixels: the 60 x 80 page fits their height.
        QCOMPARE(document.renderScale, 19.0f);
        QCOMPARE(window->picture().size(), QSize(1140, 1520));
        QWidget* area = window->findChild<QWidget*>(controlName(PreviewControl::area));
        const QImage drawn = area->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(drawn.size(), QSize(1400, 1520));
        // Pixel for pixel: neighbours differ as in the page.
        const int x = (1400 - 1140) / 2 + 500;
        const int y = 700;
        QCOMPARE(drawn.pixel(x, y), window->picture().pixel(500, 700));
        QVERIFY(drawn.pixel(x, y) != drawn.pixel(x + 1, y));
    }
};

int main(int argc, char** argv)
{
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    PreviewSharpnessTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "previewsharpness_test.moc"
