#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

class DocProcessor;
class QByteArray;
class QComboBox;
class QHideEvent;
class QLabel;
class QPushButton;
class QScrollArea;
class QResizeEvent;
class QWheelEvent;
struct ConversionSettings;
struct gdImageStruct;

// What the preview reads from the main dialog. Every call runs on the UI thread; the record and
// the callbacks outlive the window.
struct PreviewLinks
{
    const ConversionSettings* record = nullptr; // the dialog's record, read at every render
    std::function<DocProcessor*()> document;    // the current document, or null
    std::function<void()> gatherOptions;        // reads the option controls into the record
    std::function<void(const QString&)> showStatus;
    std::function<void(const QByteArray&)> keepPlacement; // the geometry, when the window hides
    std::function<void()> rendered;                       // a page is shown
};

// The preview window: a source page with its trim frame, or an output page as the pipeline makes
// it with the current options. It has no owner, so the dialog stays usable; it deletes itself on
// closing. Renders run on the UI thread, one at a time, never while a conversion runs.
class PreviewWindow : public QDialog
{
    Q_OBJECT

public:
    enum Mode
    {
        inputMode = 0,
        outputMode = 1
    };

    // Starts in Input mode on the record's firstPage; the first render follows when shown.
    explicit PreviewWindow(PreviewLinks links);
    ~PreviewWindow() override;

    // The picture is rendered anew before it is next drawn (new input, Preview pressed again).
    void renderAgain();
    // Shows this input page from the next render on, and the first output page made from it.
    void showInputPage(std::int32_t wanted);
    // Draws again without rendering: only the trims changed.
    void redraw();
    // A conversion has ended: a render it held back runs now.
    void conversionEnded();
    // Runs a render that is due at once instead of from the event loop. True when one ran.
    bool renderIfNeeded();

    Mode mode() const { return shownMode; }
    std::int32_t inputPage() const { return page; }
    std::int32_t targetPage() const { return target; }
    // The last picture rendered (RGB32), null before the first.
    const QImage& picture() const { return shown; }
    QString labelText() const;
    bool renderDue() const { return rerender; }
    // Output mode: the page at one screen pixel per page pixel, with scroll bars, instead of
    // fitted to the window.
    void setActualSize(bool on);
    bool actualSize() const { return oneToOne; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void first();
    void previous();
    void next();
    void last();
    void modeChosen(int index);
    void placeControls();
    void fitArea();
    bool renderInput(DocProcessor& document);
    bool renderOutput(DocProcessor& document);
    std::int32_t capturePage(std::int32_t outputPage, gdImageStruct* image);
    void drawArea(QPainter& painter, const QSize& size) const;

    PreviewLinks links;
    Mode shownMode = inputMode;
    std::int32_t page = 0;
    std::int32_t target = 0;
    bool rerender = true;
    bool renderPosted = false;
    bool ready = false;
    bool heldBack = false; // a render waited for a conversion
    QImage shown;
    std::array<int, 8> widths{}; // the bottom row, measured once
    bool oneToOne = false;

    QWidget* area = nullptr;
    QLabel* pageLabel = nullptr;
    QComboBox* modeList = nullptr;
    std::array<QPushButton*, 6> buttons{}; // first, previous, next, last, Refresh, 1:1
    QScrollArea* scroller = nullptr;       // holds the area; scrolls only at 1:1
};
