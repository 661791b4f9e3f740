#pragma once

#include <QByteArray>
#include <QDialog>
#include <QElapsedTimer>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/dialogcontrols.h"
#include "app/settingsstore.h"
#include "app/windowplace.h"
#include "input/docprocessor.h"
#include "settings/conversionsettings.h"
#include "settings/settingsvalidation.h"

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class ConversionQueue;
class ConversionWorker;
class PreviewWindow;

// Makes the processor for a path, as createDocProcessor does (null, after its message, when none
// fits). Tests give the dialog a factory of their own.
using ProcessorFactory = std::function<std::unique_ptr<DocProcessor>(
    std::u16string_view path, const ConversionSettings& settings)>;

enum class FileRole
{
    input,
    output,
    inputFolder, // a folder of pictures, converted as an archive is
};
// Asks the user for a file (or a folder), starting in folder (empty: anywhere); an empty text
// when the choice was cancelled.
using FileChooser = std::function<QString(FileRole role, const QString& folder)>;

// The program's icon: the installed theme's, else the one built into the program, so that it
// shows when the program runs from its build folder.
QIcon tavrinIcon();

// The main dialog: every option of a conversion, the input and output files, the book texts and
// the page range, with progress and status of the jobs that the worker thread runs. Everything
// here runs on the UI thread; the worker and the page hook reach it only by queued calls that
// carry their data by value.
class TavrinWin : public QDialog
{
    Q_OBJECT

public:
    explicit TavrinWin(ProcessorFactory makeProcessor = createDocProcessor,
                       QWidget* parent = nullptr);
    // Cancels the running job and waits for it to end; waiting requests are dropped.
    ~TavrinWin() override;

    // Reads the option controls into the settings record (not the paths, texts, range or trims).
    void gatherOptions();
    // Reads the selected paths, the four texts, the page range and then the options.
    void gatherAll();
    // Makes path the current document and fills the record from it; a path equal to the last one
    // taken does nothing, an empty one forgets the last one. updateControls shows the result.
    void chooseInput(const QString& path, bool updateControls);
    // Sets the option controls a profile covers, by its row in the profile table.
    void applyProfileRow(int row);
    // What Convert does after setting the title: queues a job for the selected files.
    void requestConversion();
    // Queues one job for every file that opens, each with its own defaults and the options as
    // the controls show them now.
    void startBatch(const QStringList& paths);
    // Files dropped on the window or given on the command line: one is chosen as input, several
    // are converted as a batch.
    void takeFiles(const QStringList& paths);
    void setFileChooser(FileChooser chooser);
    // The options, the profile, the last folders and the window places as the last run left
    // them, from the user's settings (organisation and application "Tavrin"). Before show().
    void restoreSettings();
    // Writes what restoreSettings reads.
    void saveSettings();

    const ConversionSettings& settings() const { return record; }
    const DocProcessor* currentDocument() const { return document.get(); }
    QString statusText() const;
    // The open preview window, or null.
    PreviewWindow* previewWindow() const;
    // The inputs of the last batch; hidden until a batch runs.
    const ConversionQueue* conversionQueue() const { return ui.queue; }
    // Takes a message into the batch's list while a batch runs (true), so that no box stops it.
    // Any thread: the error sink asks it first.
    bool takeBatchMessage(const QString& text);

signals:
    // Every text the status line shows, in order.
    void statusShown(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void connectControls();
    void fileBoxActivated(QComboBox* box, FileRole role, int index);
    void commitTypedText(QComboBox* box, FileRole role);
    void trimEdited(int position);
    void parityChanged(int parity);
    void convertClicked();
    void previewClicked();
    void viewClicked(QComboBox* box);
    void aboutClicked();
    void setStatus(const QString& text);
    // Refuses the shown options when a value breaks its rule: the rule in the status line and
    // the focus on the field. True when refused.
    bool refuseShownSettings();
    QWidget* controlOf(SettingField field) const;
    // Replaces the saved values that break their rules by the profile's and names them once.
    void repairRestoredOptions();
    // The batch's end: its summary, and the messages back to boxes.
    void endBatchIfDone();
    void clearQueue();
    // The format list: choosing one gives the output path its extension; an output path with a
    // known extension selects its format. The note says when LRF cannot take the page size.
    void formatChosen(int index);
    void followOutputFormat(const QString& path);
    QString chosenExtension() const;
    void updateFormatNote();
    // The device list: choosing a device sets the page size (and colour); a profile's size
    // selects the device of that size, the current one first, else Custom.
    void deviceChosen(int index);
    void matchDevice();
    // Shows the reshaping options of the record (a profile's) in their controls.
    void showReadingOptions();

    // Handlers of the worker's notifications, on the UI thread.
    void jobStarted(const QString& inputPath,
                    const QString& outputPath,
                    std::int32_t firstPage,
                    std::int32_t lastPage);
    void pageDone(const QString& inputPath,
                  std::int32_t firstPage,
                  std::int32_t lastPage,
                  std::int32_t sourcePage);
    void jobFinished(std::int32_t status, const QString& inputPath, const QString& outputPath);
    void batchQueued(int count);

    ProcessorFactory makeProcessor;
    FileChooser chooseFile;
    ConversionSettings record;
    std::unique_ptr<DocProcessor> document; // the current document, or none
    bool documentOpen = false;              // the current document's file could be read
    std::u16string lastInputPath;
    QPointer<PreviewWindow> previewWin; // no owner: deleted here or by its own closing
    QByteArray previewPlacement;        // where the last preview window was; empty: beside us
    QString inputFolder;                // where the choosers start
    QString outputFolder;
    QString finishedFolder;    // of the last book written
    bool choosingFile = false; // a chooser or a commit is under way: focus changes are not edits
    // The Grayscale and Colors choices a colour device replaced, given back when a grey device
    // is chosen next; -1 while no colour device is in force.
    int greyColorsIndex = -1;
    bool greyGrayscale = true;
    // Jobs are counted as the worker starts them; Cancel names the one it stops, so that the
    // next job of a batch runs.
    std::atomic<std::int64_t> startedJobs{0};
    std::atomic<std::int64_t> cancelledJob{-1};
    std::atomic<bool> jobRunning{false};
    std::atomic<bool> closing{false};     // every job ends at its next page
    std::atomic<bool> batchActive{false}; // messages go into the queue's list
    QElapsedTimer jobClock;               // since the running job started

    DialogControls ui; // parented to this dialog, which owns the widgets

    // Last: it is stopped first, while everything its notifications reach still exists.
    std::unique_ptr<ConversionWorker> worker;
};
