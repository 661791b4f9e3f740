#include "app/previewwindow.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <gd.h>

#include "app/controlids.h"
#include "engine/jobrunner.h"
#include "input/docprocessor.h"
#include "settings/conversionsettings.h"

namespace {

// The stock dark grey brush; exclusive or with it leaves no colour unchanged.
const QColor backgroundColor(64, 64, 64);
// The source pages of one output preview: the input page and the ten after it.
constexpr std::int32_t windowPages = 11;

// The picture area draws through its window, which holds the picture and the state.
class PictureArea : public QWidget
{
public:
    using Painter = std::function<void(QPainter&, const QSize&)>;
    PictureArea(QWidget* parent, Painter paintWith) : QWidget(parent), paint(std::move(paintWith))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setObjectName(controlName(PreviewControl::area));
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        QPainter painter(this);
        paint(painter, size());
    }

private:
    Painter paint;
};

// A GD page as RGB32: true-colour pixels as they are, palette pixels by their palette colour.
QImage fromGd(gdImageStruct* image)
{
    const int width = gdImageSX(image);
    const int height = gdImageSY(image);
    QImage picture(width, height, QImage::Format_RGB32);
    if (picture.isNull()) {
        return picture;
    }
    const bool trueColor = gdImageTrueColor(image) != 0;
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x) {
            if (trueColor) {
                const int pixel = gdImageTrueColorPixel(image, x, y);
                row[x] = qRgb(gdTrueColorGetRed(pixel),
                              gdTrueColorGetGreen(pixel),
                              gdTrueColorGetBlue(pixel));
            } else {
                const int index = gdImagePalettePixel(image, x, y);
                row[x] = qRgb(gdImageRed(image, index),
                              gdImageGreen(image, index),
                              gdImageBlue(image, index));
            }
        }
    }
    return picture;
}

// A saturating int32 sum: page numbers may come from any edit text.
std::int32_t plus(std::int32_t value, std::int32_t step)
{
    const std::int64_t sum = static_cast<std::int64_t>(value) + step;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, INT32_MIN, INT32_MAX));
}

} // namespace

PreviewWindow::PreviewWindow(PreviewLinks previewLinks) : QDialog(nullptr), links(previewLinks)
{
    setWindowTitle(QStringLiteral("Preview"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_DeleteOnClose);

    area = new PictureArea(
        this, [this](QPainter& painter, const QSize& size) { drawArea(painter, size); });
    scroller = new QScrollArea(this);
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setAlignment(Qt::AlignCenter);
    scroller->setWidgetResizable(true);
    scroller->setWidget(area);
    scroller->setAccessibleName(QStringLiteral("Page"));
    pageLabel = new QLabel(QStringLiteral("Output Page 000/000"), this);
    pageLabel->setObjectName(controlName(PreviewControl::pageLabel));
    modeList = new QComboBox(this);
    modeList->setObjectName(controlName(PreviewControl::mode));
    modeList->addItems({QStringLiteral("Input"), QStringLiteral("Output")});
    modeList->setCurrentIndex(inputMode);
    modeList->setAccessibleName(QStringLiteral("Mode"));
    pageLabel->setAccessibleName(QStringLiteral("Page number"));
    const char* captions[] = {"|<", "<", ">", ">|", "Refresh", "1:1"};
    const char* spoken[] = {
        "First page", "Previous page", "Next page", "Last page", "Refresh", "Actual size"};
    const PreviewControl ids[] = {PreviewControl::first,
                                  PreviewControl::previous,
                                  PreviewControl::next,
                                  PreviewControl::last,
                                  PreviewControl::refresh,
                                  PreviewControl::actualSize};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        buttons[i] = new QPushButton(QString::fromLatin1(captions[i]), this);
        buttons[i]->setObjectName(controlName(ids[i]));
        buttons[i]->setAutoDefault(false);
        buttons[i]->setAccessibleName(QString::fromLatin1(spoken[i]));
    }
    buttons[5]->setCheckable(true);
    buttons[5]->setToolTip(QStringLiteral("Shows the output page at one screen pixel per page "
                                          "pixel, with scroll bars, instead of fitted"));

    // The label is measured with its widest text, so that no page number is ever cut off.
    const QFontMetrics metrics(pageLabel->font());
    const int labelWidth =
        std::max(metrics.horizontalAdvance(pageLabel->text()),
                 metrics.horizontalAdvance(QStringLiteral("Input Page: 0000 / 0000")));
    // Qt's buttons have a wide minimum; the arrows need only room for their captions.
    const auto arrowWidth = [&](const QPushButton* button) {
        return std::max(button->fontMetrics().horizontalAdvance(button->text()) + 20, 32);
    };
    widths = {labelWidth + 10,
              modeList->sizeHint().width() + 10,
              arrowWidth(buttons[0]) + 5,
              arrowWidth(buttons[1]) + 5,
              arrowWidth(buttons[2]) + 5,
              arrowWidth(buttons[3]) + 10,
              buttons[4]->sizeHint().width() + 10,
              arrowWidth(buttons[5]) + 10};
    const int sum = std::accumulate(widths.begin(), widths.end(), 0);
    setMinimumSize(sum + 10, sum + 110);

    // 465 x 529 dialog units of the window's font, kept within the screen.
    const QFontMetrics own(font());
    QSize size(465 * own.averageCharWidth() / 4, 529 * own.height() / 8);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
    }
    resize(size.expandedTo(minimumSize()));

    connect(buttons[0], &QPushButton::clicked, this, &PreviewWindow::first);
    connect(buttons[1], &QPushButton::clicked, this, &PreviewWindow::previous);
    connect(buttons[2], &QPushButton::clicked, this, &PreviewWindow::next);
    connect(buttons[3], &QPushButton::clicked, this, &PreviewWindow::last);
    connect(buttons[4], &QPushButton::clicked, this, &PreviewWindow::renderAgain);
    connect(buttons[5], &QPushButton::toggled, this, &PreviewWindow::setActualSize);
    // The keys a reader pages with; they win over the mode list, which the mouse still sets.
    const std::pair<QKeySequence, void (PreviewWindow::*)()> keys[] = {
        {QKeySequence(Qt::Key_PageDown), &PreviewWindow::next},
        {QKeySequence(Qt::Key_Right), &PreviewWindow::next},
        {QKeySequence(Qt::Key_Down), &PreviewWindow::next},
        {QKeySequence(Qt::Key_PageUp), &PreviewWindow::previous},
        {QKeySequence(Qt::Key_Left), &PreviewWindow::previous},
        {QKeySequence(Qt::Key_Up), &PreviewWindow::previous},
        {QKeySequence(Qt::Key_Home), &PreviewWindow::first},
        {QKeySequence(Qt::Key_End), &PreviewWindow::last},
    };
    for (const auto& [key, step] : keys) {
        connect(new QShortcut(key, this), &QShortcut::activated, this, step);
    }
    connect(modeList, &QComboBox::currentIndexChanged, this, &PreviewWindow::modeChosen);

    page = links.record->firstPage;
    placeControls();
    renderAgain();
}

PreviewWindow::~PreviewWindow() = default;

QString PreviewWindow::labelText() const
{
    return pageLabel->text();
}

void PreviewWindow::renderAgain()
{
    rerender = true;
    area->update();
    if (renderPosted) {
        return;
    }
    // Rendering may show an error box: it runs from the event loop, never inside a paint.
    renderPosted = true;
    QTimer::singleShot(0, this, [this] {
        renderPosted = false;
        if (renderIfNeeded()) {
            area->update();
        }
    });
}

void PreviewWindow::showInputPage(std::int32_t wanted)
{
    page = wanted;
    target = 0;
    renderAgain();
}

void PreviewWindow::redraw()
{
    area->update();
}

void PreviewWindow::conversionEnded()
{
    if (heldBack) {
        renderAgain();
    }
}

bool PreviewWindow::renderIfNeeded()
{
    DocProcessor* document = links.document ? links.document() : nullptr;
    if (!rerender || document == nullptr) {
        return false;
    }
    // The output preview needs the program-wide job state, and a processor's library may hold
    // a process-wide lock for the whole of a conversion: the UI thread must not wait on either.
    heldBack = conversionJobRunning();
    if (!heldBack) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        heldBack = !(shownMode == outputMode ? renderOutput(*document) : renderInput(*document));
        QApplication::restoreOverrideCursor();
    }
    if (heldBack) {
        if (links.showStatus) {
            links.showStatus(QStringLiteral("The preview waits until the conversion has ended"));
        }
        return false;
    }
    rerender = false;
    if (links.rendered) {
        links.rendered();
    }
    return true;
}

bool PreviewWindow::renderInput(DocProcessor& document)
{
    const ConversionSettings& record = *links.record;
    double width = 1;
    double height = 1;
    document.getPageSize(page, width, height);
    float scale = 1.0f;
    // A width of 1 means the size is unknown until the page is decoded (archives): such a page
    // is rendered as it is and fitted afterwards.
    const bool sized = width != 1 && width > 0 && height > 0;
    // Rendered for the screen's pixels, so that the page is sharp at 2x as at 1x.
    const double ratio = area->devicePixelRatioF();
    if (sized) {
        scale = static_cast<float>(
            std::min(area->width() * ratio / width, area->height() * ratio / height));
    }
    // An area not laid out yet would ask for an empty raster.
    if (!(scale > 0.0f) || !std::isfinite(scale)) {
        scale = 1.0f;
    }
    document.renderScale = scale;
    document.grayscale = record.grayscale;
    QImage fresh;
    const PageSink sink = [&fresh](std::int32_t /*sourcePage*/,
                                   const unsigned char* pixels,
                                   std::int32_t pixelWidth,
                                   std::int32_t pixelHeight,
                                   std::int32_t rowStride,
                                   std::int32_t bytesPerPixel) -> std::int32_t {
        if (pixelWidth <= 0 || pixelHeight <= 0 || (bytesPerPixel != 1 && bytesPerPixel != 3)) {
            return 0;
        }
        QImage picture(pixelWidth, pixelHeight, QImage::Format_RGB32);
        if (picture.isNull()) {
            return 0; // too large to show: the old picture stays
        }
        for (std::int32_t y = 0; y < pixelHeight; ++y) {
            const unsigned char* from = pixels + static_cast<std::ptrdiff_t>(y) * rowStride;
            auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
            for (std::int32_t x = 0; x < pixelWidth; ++x, from += bytesPerPixel) {
                row[x] = bytesPerPixel == 3 ? qRgb(from[0], from[1], from[2])
                                            : qRgb(from[0], from[0], from[0]);
            }
        }
        fresh = std::move(picture);
        return 0;
    };
    document.render(page, page, sink);
    if (!sized && !fresh.isNull() && area->width() > 0 && area->height() > 0) {
        fresh = fresh.scaled(area->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_RGB32);
    }
    if (!fresh.isNull()) {
        shown = std::move(fresh);
    }
    pageLabel->setText(QString::asprintf("Input Page: %3d / %3d", page, record.lastPage));
    target = 0;
    return true;
}

bool PreviewWindow::renderOutput(DocProcessor& document)
{
    if (links.gatherOptions) {
        links.gatherOptions();
    }
    const ConversionSettings& record = *links.record;
    // Output pages are rendered as a conversion renders them.
    prepareForConversion(document, record);
    ConversionSettings job = record;
    job.firstPage = page;
    const std::int32_t windowEnd = plus(page, windowPages - 1);
    // An unknown page count (-1) would otherwise render the document to its end.
    job.lastPage = record.lastPage < 0 ? windowEnd : std::min(windowEnd, record.lastPage);
    ready = false;
    const std::int32_t status =
        runPreviewJob(document,
                      job,
                      [this](const ConversionSettings& /*settings*/,
                             std::int32_t /*sourcePage*/,
                             std::int32_t outputPage,
                             gdImageStruct* image) { return capturePage(outputPage, image); });
    if (status == jobStateBusy) {
        return false;
    }
    // Past the last output page of the window: the previous picture stays. Never below the first
    // page, so that a window without any output page does not count the target down for ever.
    if (!ready) {
        target = std::max(target - 1, 0);
    }
    // Counted from 1, as the input pages are.
    pageLabel->setText(QString::asprintf("Output Page: %3d", plus(target, 1)));
    fitArea();
    return true;
}

std::int32_t PreviewWindow::capturePage(std::int32_t outputPage, gdImageStruct* image)
{
    if (target > outputPage) {
        return 0;
    }
    QImage picture = fromGd(image);
    if (!picture.isNull()) {
        shown = std::move(picture);
        ready = true;
    }
    return 2; // the page has been seen: the preview job ends here
}

void PreviewWindow::drawArea(QPainter& painter, const QSize& size) const
{
    // Composed off screen in the screen's pixels: the exclusive-or drawing needs a raster image
    // as its destination.
    const double ratio = area->devicePixelRatioF();
    const QSize pixels = (QSizeF(size) * ratio).toSize();
    QImage buffer(pixels, QImage::Format_RGB32);
    if (buffer.isNull()) {
        return;
    }
    buffer.fill(backgroundColor);
    QImage fitted;
    if (shownMode == outputMode && !oneToOne && !shown.isNull() && !pixels.isEmpty() &&
        shown.size() != shown.size().scaled(pixels, Qt::KeepAspectRatio)) {
        fitted = shown.scaled(pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                     .convertToFormat(QImage::Format_RGB32);
    }
    const QImage& picture = fitted.isNull() ? shown : fitted;
    if (!picture.isNull()) {
        QPainter into(&buffer);
        const int x = (pixels.width() - picture.width()) / 2;
        const int y = (pixels.height() - picture.height()) / 2;
        QRect frame(x, y, picture.width(), picture.height());
        if (shownMode == inputMode) {
            const ConversionSettings& record = *links.record;
            const std::array<float, 4>& trim = page % 2 != 0 ? record.trimOdd : record.trimEven;
            const auto w = static_cast<float>(shown.width());
            const auto h = static_cast<float>(shown.height());
            const auto edge = [](int origin, float length, float fraction) {
                const float at = static_cast<float>(origin) + length * fraction;
                return std::isfinite(at) ? static_cast<int>(std::clamp(at, -1e9f, 1e9f)) : 0;
            };
            const int left = edge(x, w, trim[0] / 100.0f);
            const int right = edge(x, w, 1.0f - trim[1] / 100.0f);
            const int top = edge(y, h, trim[2] / 100.0f);
            const int bottom = edge(y, h, 1.0f - trim[3] / 100.0f);
            // Trims that meet leave no frame: the whole page shows as trimmed.
            frame = right > left && bottom > top ? QRect(left, top, right - left, bottom - top)
                                                 : QRect();
        }
        into.fillRect(frame, Qt::black);
        // Black leaves the picture as it is; the dark grey around it changes every colour.
        into.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        into.drawImage(x, y, picture);
    }
    buffer.setDevicePixelRatio(ratio);
    painter.drawImage(0, 0, buffer);
}

void PreviewWindow::first()
{
    if (shownMode == inputMode) {
        page = links.record->firstPage;
    } else {
        target = 0;
    }
    renderAgain();
}

void PreviewWindow::previous()
{
    if (shownMode == inputMode) {
        page = page > 1 ? page - 1 : links.record->firstPage;
    } else {
        target = target > 0 ? target - 1 : 0;
    }
    renderAgain();
}

void PreviewWindow::next()
{
    if (shownMode == inputMode) {
        const std::int32_t lastPage = links.record->lastPage;
        // An unknown page count (-1) sets no bound; a page past the end renders nothing.
        page = lastPage < 0 || page < lastPage ? plus(page, 1) : lastPage;
    } else {
        target = plus(target, 1);
    }
    renderAgain();
}

void PreviewWindow::last()
{
    if (shownMode == inputMode && links.record->lastPage >= 0) {
        page = links.record->lastPage;
    }
    renderAgain();
}

void PreviewWindow::modeChosen(int index)
{
    shownMode = index == outputMode ? outputMode : inputMode;
    fitArea();
    renderAgain();
}

void PreviewWindow::setActualSize(bool on)
{
    oneToOne = on;
    if (buttons[5]->isChecked() != on) {
        buttons[5]->setChecked(on);
    }
    fitArea();
    area->update();
}

void PreviewWindow::fitArea()
{
    // Input mode renders at the fitting zoom; Output mode at 1:1 is as large as the page.
    const bool scrolled = shownMode == outputMode && oneToOne && !shown.isNull();
    if (!scrolled) {
        scroller->setWidgetResizable(true);
        return;
    }
    const QSize whole = (QSizeF(shown.size()) / area->devicePixelRatioF()).toSize();
    scroller->setWidgetResizable(false);
    area->resize(whole.expandedTo(scroller->viewport()->size()));
}

void PreviewWindow::placeControls()
{
    const int width = this->width();
    const int height = this->height();
    scroller->setGeometry(0, 0, width, std::max(height - 40, 0));
    int x = (width - std::accumulate(widths.begin(), widths.end(), 0)) / 2;
    QWidget* row[] = {pageLabel,
                      modeList,
                      buttons[0],
                      buttons[1],
                      buttons[2],
                      buttons[3],
                      buttons[4],
                      buttons[5]};
    for (std::size_t i = 0; i < widths.size(); ++i) {
        const int above = i == 0 ? 25 : i == 1 ? 29 : 30;
        // Kept inside the window: Qt's controls are taller than the classic ones.
        const int controlHeight = std::min(row[i]->sizeHint().height(), above - 2);
        const int controlWidth = widths[i] - (i == 0 ? 0 : 5);
        row[i]->setGeometry(x, height - above, controlWidth, controlHeight);
        x += widths[i];
    }
}

void PreviewWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    placeControls();
    renderAgain();
}

void PreviewWindow::hideEvent(QHideEvent* event)
{
    if (links.keepPlacement) {
        links.keepPlacement(saveGeometry());
    }
    QDialog::hideEvent(event);
}

void PreviewWindow::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    if (delta < 0) {
        next(); // towards the user
    } else if (delta > 0) {
        previous();
    }
    event->accept();
}
