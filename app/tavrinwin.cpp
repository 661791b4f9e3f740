/*
 * Runs the main dialog around one settings record, which is filled from the controls and copied
 * into each conversion request posted to a worker. An input from the box, a drop or a batch goes
 * through chooseInput, which opens the document the preview also reads. The worker's callbacks
 * copy what they need and queue jobStarted, pageDone and jobFinished onto the dialog's thread,
 * while a few atomic flags and counters are shared directly. The record is only as fresh as the
 * last gather call, so one precedes each check of the settings and each processor made.
 */
#include "app/tavrinwin.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QByteArray>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/controlids.h"
#include "app/conversionqueue.h"
#include "app/conversionworker.h"
#include "app/optioncontrols.h"
#include "app/previewwindow.h"
#include "app/qttext.h"
#include "app/settingsstore.h"
#include "engine/jobstate.h"
#include "output/docoutputter.h"
#include "output/lrf/lrfbook.h"
#include "platform/errorsink.h"
#include "platform/pendingfile.h"
#include "platform/text.h"
#include "platform/version.h"
#include "settings/devices.h"
#include "settings/optiontexts.h"
#include "settings/settingsvalidation.h"

namespace {

const QString appTitle = QStringLiteral("Tavrin");
const QString busyTitle = QStringLiteral("Tavrin - Processing...");
const QString previewing = QStringLiteral("Previewing file");
const QString needDocument =
    QStringLiteral("Choose an input: a PDF, PostScript or DjVu document, a comic archive or a "
                   "folder of pictures.");

// Each role has its own kind of dialog, and a cancelled one gives an empty string, which
// fileBoxActivated takes as no path. In the save chooser the suffix completes a name typed without
// an extension.
QString defaultChooser(QWidget* owner, FileRole role, const QString& folder, const QString& suffix)
{
    if (role == FileRole::inputFolder) {
        return QFileDialog::getExistingDirectory(owner, QString(), folder);
    }
    if (role == FileRole::input) {
        return QFileDialog::getOpenFileName(
            owner,
            QString(),
            folder,
            QStringLiteral("Files (*.pdf *.djv *.djvu *.ps *.eps *.cbz *.cbr *.rar *.zip *.cb7 "
                           "*.7z *.cbt *.tar);;"
                           "All Files (*)"));
    }
    // A save chooser: the output usually does not exist yet.
    QFileDialog chooser(owner, QString(), folder);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setNameFilters({QStringLiteral("Files (*.lrf)"),
                            QStringLiteral("Files (*.cbz *.zip)"),
                            QStringLiteral("Files (*.epub)"),
                            QStringLiteral("Files (*.pdf)")});
    chooser.setDefaultSuffix(suffix);
    if (chooser.exec() != QDialog::Accepted || chooser.selectedFiles().isEmpty()) {
        return QString();
    }
    return chooser.selectedFiles().constFirst();
}

} // namespace

// The order of the steps matters. The widgets are built before they are connected, and the lists
// are filled before a row is picked. The connections exist while the defaults are written, so
// textChanged handlers already run then. Setting an index from code does not emit activated, so
// the first profile has to be applied by an explicit call. That call comes last because it reads
// the device list and overwrites several controls.
TavrinWin::TavrinWin(ProcessorFactory factory, QWidget* parent)
    : QDialog(parent), makeProcessor(std::move(factory))
{
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(tavrinIcon());
    chooseFile = [this](FileRole role, const QString& folder) {
        // Evaluated when the chooser opens, so it follows the format chosen by then. An extension
        // such as ".epub" loses its dot here.
        return defaultChooser(this, role, folder, chosenExtension().mid(1));
    };
    ui.build(this, this);
    connectControls();

    setWindowTitle(appTitle);
    // Notifications may arrive after the job released its context: each carries copies.
    worker = std::make_unique<ConversionWorker>(
        [this](const ConversionSettings& settings) {
            // The count becomes this job's number, which the page callback below compares with
            // cancelledJob. It rises before jobRunning turns true, so a job is not marked as
            // running under the number of the one before it.
            ++startedJobs;
            jobRunning = true;
            const QString path = toQString(settings.inputPath);
            const QString output = toQString(settings.outputPath);
            const std::int32_t first = settings.firstPage;
            const std::int32_t last = settings.lastPage;
            // Widgets may be touched only on the dialog's thread, so the call is queued there.
            // With the dialog as context object, Qt drops a call still pending when the dialog is
            // destroyed.
            QMetaObject::invokeMethod(
                this,
                [this, path, output, first, last] { jobStarted(path, output, first, last); },
                Qt::QueuedConnection);
        },
        [this](std::int32_t status, const ConversionSettings& settings) {
            // Cleared here on the worker's side, before jobFinished has run. In between, the title
            // can still speak of processing while a Cancel already counts for the next job.
            jobRunning = false;
            const QString path = toQString(settings.inputPath);
            const QString output = toQString(settings.outputPath);
            QMetaObject::invokeMethod(
                this,
                [this, status, path, output] { jobFinished(status, path, output); },
                Qt::QueuedConnection);
        },
        [this](const ConversionSettings& settings,
               std::int32_t sourcePage,
               std::int32_t /*outputPage*/,
               gdImageStruct* /*page*/) -> std::int32_t {
            const QString path = toQString(settings.inputPath);
            const std::int32_t first = settings.firstPage;
            const std::int32_t last = settings.lastPage;
            QMetaObject::invokeMethod(
                this,
                [this, path, first, last, sourcePage] { pageDone(path, first, last, sourcePage); },
                Qt::QueuedConnection);
            // Asked at each page: 2 tells the job to stop, the same number jobFinished reports as
            // aborted, and 0 lets it go on. Closing stops whichever job is running, a cancel only
            // the one whose number it names.
            return closing.load() || cancelledJob.load() == startedJobs.load() ? 2 : 0;
        });
    setAcceptDrops(true);

    ui.attachTooltips();
    for (QLineEdit* edit : ui.trimEdits) {
        edit->setText(QStringLiteral("0"));
    }
    ui.fillLists();

    ui.profileList->setCurrentIndex(0);
    ui.filterList->setCurrentIndex(ui.filterList->findText(QStringLiteral("lanczos")));
    ui.ghostscriptBox->setChecked(false);
    ui.noTocBox->setChecked(false);
    ui.paddingEdit->setText(QStringLiteral("5"));
    ui.formatList->setCurrentIndex(0);
    ui.rightToLeftBox->setChecked(false);
    ui.metadataBox->setChecked(true);
    ui.spreadsList->setCurrentIndex(0);
    ui.naturalOrderBox->setChecked(false);
    ui.levelBlackEdit->setText(QStringLiteral("0"));
    ui.levelWhiteEdit->setText(QStringLiteral("255"));
    ui.gammaEdit->setText(QStringLiteral("1"));
    ui.overlapMarkerBox->setChecked(false);
    // The text size, the alignment and the OCR language are taken from a fresh ConversionSettings,
    // so a default changed there reaches the dialog without an edit here.
    ui.textSizeEdit->setText(QString::number(static_cast<double>(ConversionSettings{}.textSize)));
    ui.alignList->setCurrentIndex(ConversionSettings{}.alignJustify ? 0 : 1);
    ui.ocrLanguageList->setCurrentText(QString::fromStdString(ConversionSettings{}.ocrLanguage));
    applyProfileRow(0);
}

// The steps depend on their order. With closing set, the page callback returns 2 whatever job it
// serves, and cancelRunningJob need not wait for the next page. The preview is deleted while the
// record and the document it reads still exist. The worker goes here rather than with the other
// members, since its callbacks use members of the dialog until it has ended.
TavrinWin::~TavrinWin()
{
    // The running job ends at once; the waiting ones are dropped with the worker.
    closing = true;
    cancelRunningJob();
    delete previewWin.data();
    worker.reset();
}

// The lists are connected through activated, which reports only a user's choice, so code may set
// an index without running the handler. The trim edits and the format note use textChanged
// instead, which also follows texts set from code. Moving a connection from one kind to the other
// changes which of the dialog's own updates set it off.
void TavrinWin::connectControls()
{
    for (int i = 0; i < 4; ++i) {
        connect(ui.trimEdits[static_cast<std::size_t>(i)],
                &QLineEdit::textChanged,
                this,
                [this, i] { trimEdited(i); });
    }
    connect(ui.inputBox, &QComboBox::activated, this, [this](int index) {
        fileBoxActivated(ui.inputBox, FileRole::input, index);
    });
    connect(ui.outputBox, &QComboBox::activated, this, [this](int index) {
        fileBoxActivated(ui.outputBox, FileRole::output, index);
    });
    connect(ui.viewInput, &QPushButton::clicked, this, [this] { viewClicked(ui.inputBox); });
    connect(ui.viewOutput, &QPushButton::clicked, this, [this] { viewClicked(ui.outputBox); });
    connect(ui.parityList, &QComboBox::activated, this, &TavrinWin::parityChanged);
    connect(ui.profileList, &QComboBox::activated, this, &TavrinWin::applyProfileRow);
    connect(ui.reset, &QPushButton::clicked, this, [this] {
        applyProfileRow(ui.profileList->currentIndex());
    });
    connect(ui.formatList, &QComboBox::activated, this, &TavrinWin::formatChosen);
    connect(ui.deviceList, &QComboBox::activated, this, &TavrinWin::deviceChosen);
    // A size typed by hand is no device's any more; one set by a profile or a device may be.
    for (QLineEdit* edit : {ui.widthEdit, ui.heightEdit}) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            ui.deviceList->setCurrentIndex(ui.deviceList->count() - 1);
        });
        connect(edit, &QLineEdit::textChanged, this, &TavrinWin::updateFormatNote);
    }
    connect(ui.preview, &QPushButton::clicked, this, &TavrinWin::previewClicked);
    connect(ui.convert, &QPushButton::clicked, this, &TavrinWin::convertClicked);
    connect(ui.cancel, &QPushButton::clicked, this, [this] {
        // The job that runs, or else the next one to start: the rest of a batch goes on.
        const std::int64_t started = startedJobs.load();
        // With three jobs started, this stores 3 while the third runs and 4 when none does. The
        // page callback compares for equality, so the jobs after the named one are not affected.
        cancelledJob = jobRunning.load() ? started : started + 1;
        cancelRunningJob(); // reaches a renderer inside a long page at once
    });
    connect(ui.showFolderButton, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(finishedFolder));
    });
    connect(ui.clearQueueButton, &QPushButton::clicked, this, &TavrinWin::clearQueue);
    connect(ui.about, &QPushButton::clicked, this, &TavrinWin::aboutClicked);
}

// Fills the controls from one row of the profile table and then settles the size with the device
// list. The reading options go into the record first because showReadingOptions copies them from
// there to the controls. The other values stand only in the controls until the next gatherOptions.
// A row outside the table changes nothing.
void TavrinWin::applyProfileRow(int row)
{
    if (row < 0 || row >= static_cast<int>(profiles.size())) {
        return;
    }
    const Profile& profile = profiles[static_cast<std::size_t>(row)];
    greyColorsIndex = -1; // the profile's colours replace whatever a device set
    // Kept because the profile's size overwrites both edits below, and a Custom device needs the
    // typed texts back.
    const QString width = ui.widthEdit->text();
    const QString height = ui.heightEdit->text();
    ui.thickenList->setCurrentIndex(profile.thickenIndex);
    ui.colorsList->setCurrentIndex(profile.colorIndex);
    ui.rotationList->setCurrentIndex(profile.rotationIndex);
    ui.scaleList->setCurrentIndex(profile.scaleIndex);
    ui.joinPagesBox->setChecked(profile.joinPages != 0);
    ui.smartCutBox->setChecked(profile.smartCut != 0);
    ui.splitPagesBox->setChecked(profile.splitPages != 0);
    ui.cropSidesBox->setChecked(profile.cropSides != 0);
    ui.grayscaleBox->setChecked(profile.grayscale);
    ui.stretchBox->setChecked(profile.stretch);
    ui.overlapEdit->setText(toQString(platform::textView(profile.overlap)));
    ui.widthEdit->setText(toQString(platform::textView(profile.width)));
    ui.heightEdit->setText(toQString(platform::textView(profile.height)));
    record.twoColumn = profile.twoColumn;
    applyReadingOptions(record, profile);
    showReadingOptions();
    // A profile is a reading style; the size is the device's, as on the command line, where
    // --profile and --device combine. A Custom size stays as typed.
    const int device = ui.deviceList->currentIndex();
    // There are three cases. A row of the device table puts its own size over the profile's. A row
    // past the table is Custom and gets the two saved texts back. Without a chosen row (-1) the
    // profile's size stays, and the device list is set to match it.
    if (device >= 0 && device < static_cast<int>(devices.size())) {
        deviceChosen(device);
    } else if (device >= 0) {
        ui.widthEdit->setText(width);
        ui.heightEdit->setText(height);
    } else {
        matchDevice();
    }
}

// Carries the reading options from the record to the controls, the reverse of what gatherOptions
// does with them. After a change to these fields in the record it must run before the next
// gatherOptions, which would otherwise overwrite them with what the controls still show.
void TavrinWin::showReadingOptions()
{
    ui.columnsList->setCurrentIndex(columnsRow(record));
    ui.stripHeadersBox->setChecked(record.stripHeaders);
    ui.cutList->setCurrentIndex(record.cutMode == cutLeastInk ? 1 : 0);
    ui.skipBlankBox->setChecked(record.skipBlank);
    // The rows stand in the order of the enum, as gatherOptions assumes when it casts the row
    // back. A mode out of range takes the nearer end.
    ui.levelsList->setCurrentIndex(
        static_cast<int>(std::clamp(record.levelsMode, levelsOff, levelsFixed)));
    ui.fitWholeBox->setChecked(record.fitWhole);
    ui.reflowBox->setChecked(record.reflow);
}

// Reads the option controls into the record but leaves the paths, the book texts, the page range
// and the trims alone. Nothing is checked for range here, so the record may hold unusable values
// afterwards; refuseShownSettings or repairRestoredOptions deals with them. It may be called at
// any time on the dialog's thread, as each call replaces the fields it gathers.
void TavrinWin::gatherOptions()
{
    const auto listValue = [](const QComboBox* box) {
        // In these lists the number is the entry's text and not its row: an entry reading "16"
        // gives 16 wherever it stands.
        return readEditInt(toU16(box->currentText()));
    };
    const auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    record.thicken = listValue(ui.thickenList);
    record.colorCount = listValue(ui.colorsList);
    record.rotation = listValue(ui.rotationList);
    record.scaleMode = ui.scaleList->currentIndex();
    record.filterIndex = ui.filterList->currentIndex();
    record.pageWidth = readEditInt(toU16(ui.widthEdit->text()));
    record.pageHeight = readEditInt(toU16(ui.heightEdit->text()));
    record.joinPadding = readEditInt(toU16(ui.paddingEdit->text()));
    record.overlap = readDecimalEdit(ui.overlapEdit->text());
    record.grayscale = ui.grayscaleBox->isChecked();
    record.stretch = ui.stretchBox->isChecked();
    record.joinPages = flag(ui.joinPagesBox);
    record.smartCut = flag(ui.smartCutBox);
    record.splitPages = flag(ui.splitPagesBox);
    record.cropSides = flag(ui.cropSidesBox);
    const int columns = ui.columnsList->currentIndex();
    // One list feeds two fields. The two-column row gives twoColumn 1 with columnsFixed, the
    // automatic row gives 0 with columnsAuto, and any other row gives 0 with columnsFixed.
    record.twoColumn = columns == columnsTwoRow ? 1 : 0;
    record.columnMode = columns == columnsAutoRow ? columnsAuto : columnsFixed;
    record.useGhostscript = flag(ui.ghostscriptBox);
    record.noToc = flag(ui.noTocBox);
    const int device = ui.deviceList->currentIndex();
    // Custom lies past the end of the device table, and no choice is -1; both fall back to the
    // default resolution.
    record.screenDpi = device >= 0 && device < static_cast<int>(devices.size())
                           ? devices[static_cast<std::size_t>(device)].ppi
                           : ConversionSettings{}.screenDpi;
    // The palette follows the screen as applyDevice sets it; Custom gives each page its own.
    record.palette = PaletteMode::adaptive;
    if (device >= 0 && device < static_cast<int>(devices.size())) {
        // applyDevice sets more than the palette, the page size among it. It therefore works on a
        // copy, and the other fields keep what the controls show.
        ConversionSettings screen = record;
        applyDevice(screen, devices[static_cast<std::size_t>(device)]);
        record.palette = screen.palette;
    }
    // Strictly above 0: the first row of the table does not set this flag, although it still
    // supplies a resolution and a palette.
    record.madeForDevice = device > 0 && device < static_cast<int>(devices.size());
    record.rightToLeft = ui.rightToLeftBox->isChecked();
    record.writeMetadata = ui.metadataBox->isChecked();
    // A list without a choice reports -1, which becomes row 0 before the cast; the levels list
    // below is treated alike.
    record.spreads = static_cast<SpreadMode>(std::max(ui.spreadsList->currentIndex(), 0));
    record.naturalOrder = ui.naturalOrderBox->isChecked();
    record.stripHeaders = ui.stripHeadersBox->isChecked();
    record.cutMode = ui.cutList->currentIndex() == 1 ? cutLeastInk : cutAtHeight;
    record.skipBlank = ui.skipBlankBox->isChecked();
    record.levelsMode = static_cast<LevelsMode>(std::max(ui.levelsList->currentIndex(), 0));
    record.levelBlack = readEditInt(toU16(ui.levelBlackEdit->text()));
    record.levelWhite = readEditInt(toU16(ui.levelWhiteEdit->text()));
    record.gamma = readGamma(ui.gammaEdit->text());
    record.overlapMarker = ui.overlapMarkerBox->isChecked();
    record.fitWhole = ui.fitWholeBox->isChecked();
    record.reflow = ui.reflowBox->isChecked();
    record.textSize = readDecimalEdit(ui.textSizeEdit->text());
    record.alignJustify = ui.alignList->currentIndex() != 1;
    record.textLayer = ui.textLayerBox->isChecked();
    record.ocr = ui.ocrBox->isChecked();
    record.ocrLanguage = ui.ocrLanguageList->currentText().trimmed().toStdString();
}

// Adds the paths, the book texts and the page range to the options. The trims are left out because
// trimEdited writes them into the record as they are typed, and the edits show only one parity at
// a time.
void TavrinWin::gatherAll()
{
    record.inputPath = toU16(selectedEntry(ui.inputBox));
    record.outputPath = toU16(selectedEntry(ui.outputBox));
    platform::setText(record.title, toU16(ui.titleEdit->text()));
    platform::setText(record.author, toU16(ui.authorEdit->text()));
    platform::setText(record.category, toU16(ui.categoryEdit->text()));
    platform::setText(record.publisher, toU16(ui.publisherEdit->text()));
    parsePageRange(toU16(ui.pagesEdit->text()), record.firstPage, record.lastPage);
    gatherOptions();
}

// Replaces the current document by the one at path, opened with the options as they stand, and has
// chooseInputDocument bring the record up to date for it. With updateControls false, as in a
// batch, the record moves on to the new file while the boxes and edits keep showing the earlier
// one. A processor can exist without having opened its file, which is why documentOpen is kept
// beside the document.
void TavrinWin::chooseInput(const QString& path, bool updateControls)
{
    const std::u16string chosen = toU16(path);
    if (chosen.empty()) {
        // An empty path only forgets the last one, so the same file can be chosen anew; the open
        // document stays.
        lastInputPath.clear();
        return;
    }
    // The box commits its text whenever it loses the focus, mostly unchanged. Opening the file
    // again would replace the titles and the page range edited since. startBatch clears
    // lastInputPath to get past this test.
    if (chosen == lastInputPath) {
        return;
    }
    lastInputPath = chosen;
    if (previewWin) {
        // The old document's page may not exist in the new one. The render runs from the event
        // loop, once the new document is in place.
        previewWin->showInputPage(1);
    }

    // Dropped before the file is looked for, so a missing path leaves no document rather than the
    // previous one. As lastInputPath is already set, committing the same missing path once more
    // reports nothing new.
    document.reset();
    documentOpen = false;
    // The processors would name their format ("Cannot open ... as a pdf file"); the file is
    // simply not there.
    if (!QFileInfo::exists(path)) {
        reportError(u"Cannot open %s: there is no such file or folder.", chosen.c_str());
        return;
    }
    gatherOptions(); // Ghostscript and No TOC choose and shape the processor
    document = makeProcessor(chosen, record);
    if (!document) {
        return;
    }
    // A nonzero result leaves the processor in place with documentOpen false. The controls below
    // are updated all the same, but the folder is remembered only for a file that opened.
    documentOpen = chooseInputDocument(record, chosen, *document) == 0;
    // The book the user chose the format of; LRF's path is the one proposed all along.
    if (!record.outputPath.empty() && ui.formatList->currentIndex() > 0) {
        record.outputPath = withExtension(record.outputPath, toU16(chosenExtension()));
    }
    if (documentOpen) {
        inputFolder = QFileInfo(path).absolutePath();
    }
    if (!updateControls) {
        return;
    }
    putIntoList(ui.outputBox, toQString(record.outputPath));
    // A range of 0 to 1 at value 0 is an empty bar, whereas 0 to 0 would be the moving busy bar.
    ui.progressBar->setRange(0, 1);
    ui.progressBar->setValue(0);
    ui.titleEdit->setText(toQString(record.title));
    ui.authorEdit->setText(toQString(record.author));
    ui.categoryEdit->setText(toQString(record.category));
    // Without a page count (PostScript) the range is open at its end: "1-", not "1--1".
    ui.pagesEdit->setText(record.lastPage < 0
                              ? QStringLiteral("%1-").arg(record.firstPage)
                              : toQString(formatPageRange(record.firstPage, record.lastPage)));
}

// An entry is either a path or one of the two commands that ask for a path. The folder command
// changes what is asked for, but the chooser still starts in the folder that belongs to the box.
void TavrinWin::fileBoxActivated(QComboBox* box, FileRole role, int index)
{
    QString result = box->itemText(index);
    if (result == browseEntry || result == folderEntry) {
        // Opening the chooser takes the focus from the box. While the flag is set, the FocusOut
        // this causes commits nothing.
        choosingFile = true;
        const FileRole asked = result == folderEntry ? FileRole::inputFolder : role;
        result = chooseFile(asked, role == FileRole::input ? inputFolder : outputFolder);
        choosingFile = false;
        putIntoList(box, result);
    } else if (result.isEmpty()) {
        return;
    }
    // After a cancelled chooser the result is empty. For an input, chooseInput then only forgets
    // the last path; for an output, the folder and the format stay as they were.
    if (role == FileRole::input) {
        chooseInput(result, true);
    } else if (!result.isEmpty()) {
        outputFolder = QFileInfo(result).absolutePath();
        followOutputFormat(result);
    }
}

// Takes the box's text as if it had been chosen from the list. It runs on leaving the box, on
// Return and again before a conversion, so it has to bear repetition: chooseInput skips a path it
// already has. The two command entries are no paths and are passed over. A call that arrives
// during a chooser or another commit returns at once.
void TavrinWin::commitTypedText(QComboBox* box, FileRole role)
{
    if (choosingFile) {
        return;
    }
    const QString typed = box->currentText();
    if (typed == browseEntry || typed == folderEntry) {
        return;
    }
    // The commit may show an error box, which takes the focus once more.
    choosingFile = true;
    putIntoList(box, typed);
    if (role == FileRole::input) {
        chooseInput(typed, true);
    } else if (!typed.isEmpty()) {
        outputFolder = QFileInfo(typed).absolutePath();
        followOutputFormat(typed);
    }
    choosingFile = false;
}

// Watches the two path boxes and their line edits, since the focus and the keys may go to either.
// Leaving a box commits its text, and the event is still passed on for the widget's own handling.
bool TavrinWin::eventFilter(QObject* watched, QEvent* event)
{
    for (const auto& [box, role] :
         {std::pair{ui.inputBox, FileRole::input}, std::pair{ui.outputBox, FileRole::output}}) {
        if (watched != box && watched != box->lineEdit()) {
            continue;
        }
        if (event->type() == QEvent::FocusOut) {
            const auto* focus = static_cast<QFocusEvent*>(event);
            const QWidget* next = QApplication::focusWidget();
            // The box's own list popping up, or the focus moving inside the box, is no leaving.
            if (focus->reason() != Qt::PopupFocusReason && next != box && next != box->lineEdit()) {
                commitTypedText(box, role);
            }
        } else if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                commitTypedText(box, role);
                // Swallowed, because QDialog would answer Return by pressing its default button.
                return true;
            }
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TavrinWin::trimEdited(int position)
{
    const float value = readDecimalEdit(ui.trimEdits[static_cast<std::size_t>(position)]->text());
    const auto at = static_cast<std::size_t>(position);
    if (ui.parityList->currentIndex() == 2) {
        record.trimOdd[at] = value;
    } else {
        record.trimEven[at] = value;
        if (ui.parityList->currentIndex() == 0) {
            record.trimOdd[at] = value;
        }
    }
    if (previewWin) {
        previewWin->redraw();
    }
}

// Going back to row 0 makes the values on show count for both page sets, so a difference between
// even and odd trims is lost at that moment. Going to row 1 or 2 writes nothing into the record
// and only shows the array that belongs to it.
void TavrinWin::parityChanged(int parity)
{
    if (parity == 0) {
        for (std::size_t i = 0; i < ui.trimEdits.size(); ++i) {
            const float value = readDecimalEdit(ui.trimEdits[i]->text());
            record.trimEven[i] = value;
            record.trimOdd[i] = value;
        }
        if (previewWin) {
            previewWin->redraw();
        }
        return;
    }
    const std::array<float, 4>& shown = parity == 1 ? record.trimEven : record.trimOdd;
    for (std::size_t i = 0; i < ui.trimEdits.size(); ++i) {
        // Showing is no edit: reading "%g" back would round the stored value.
        const QSignalBlocker quiet(ui.trimEdits[i]);
        // Six significant digits are shown: a stored 0.1234567 appears as 0.123457.
        ui.trimEdits[i]->setText(QString::asprintf("%g", static_cast<double>(shown[i])));
    }
}

void TavrinWin::convertClicked()
{
    requestConversion();
}

// Typed paths are committed first, since that may open another document, then the record is
// gathered and checked, and only then is a processor made. The job gets this processor and a copy
// of the record for itself. The dialog's own document stays free for the preview, and options
// changed later do not reach a job that waits. Each refusal returns before the post, so nothing
// half prepared is queued.
void TavrinWin::requestConversion()
{
    // A Cancel pressed while nothing ran is not meant for this conversion.
    if (!jobRunning.load()) {
        cancelledJob = -1;
    }
    // Typed paths count as if the boxes had lost the focus, however Convert was pressed.
    commitTypedText(ui.inputBox, FileRole::input);
    // The output comes second because committing a new input puts the output path proposed for it
    // into this box.
    commitTypedText(ui.outputBox, FileRole::output);
    const QString output = selectedEntry(ui.outputBox);
    // Nothing is queued below: the title must not go on claiming that something runs.
    const auto nothingQueued = [this] { setWindowTitle(appTitle); };
    gatherAll();
    if (refuseShownSettings()) {
        nothingQueued();
        return;
    }
    std::unique_ptr<DocProcessor> processor = makeProcessor(record.inputPath, record);
    if (!processor) {
        setStatus(needDocument);
        nothingQueued();
        return;
    }
    // A job without a known output extension would finish without writing anything.
    if (refuseOutputPath(record.inputPath, toU16(output)) != 0) {
        nothingQueued();
        return;
    }
    ConversionRequest request{std::move(processor), record};
    // Works with the request's own settings, so the dialog's record stays as it was gathered.
    prepareForConversion(*request.processor, request.settings);
    worker->post(std::move(request));
    // Only now: a refusal above must not leave the title claiming that something runs.
    setWindowTitle(busyTitle);
}

// Leads from a rejected field to the widget that should get the focus. Both trim fields lead to
// the first trim box, whichever of the four values is wrong. The worker count has no control here
// and gives null, which refuseShownSettings allows for.
QWidget* TavrinWin::controlOf(SettingField field) const
{
    switch (field) {
    case SettingField::pageWidth:
        return ui.widthEdit;
    case SettingField::pageHeight:
        return ui.heightEdit;
    case SettingField::joinPadding:
        return ui.paddingEdit;
    case SettingField::overlap:
        return ui.overlapEdit;
    case SettingField::trimEven:
    case SettingField::trimOdd:
        return ui.trimSpins[0];
    case SettingField::thicken:
        return ui.thickenList;
    case SettingField::colorCount:
        return ui.colorsList;
    case SettingField::rotation:
        return ui.rotationList;
    case SettingField::scaleMode:
        return ui.scaleList;
    case SettingField::filterIndex:
        return ui.filterList;
    case SettingField::spreads:
        return ui.spreadsList;
    case SettingField::columnMode:
        return ui.columnsList;
    case SettingField::cutMode:
        return ui.cutList;
    case SettingField::levelsMode:
        return ui.levelsList;
    case SettingField::levelBlack:
        return ui.levelBlackEdit;
    case SettingField::levelWhite:
        return ui.levelWhiteEdit;
    case SettingField::gamma:
        return ui.gammaEdit;
    case SettingField::textSize:
        return ui.textSizeEdit;
    case SettingField::ocrLanguage:
        return ui.ocrLanguageList;
    case SettingField::screenDpi:
        return ui.deviceList;
    case SettingField::workerCount:
        break;
    }
    return nullptr;
}

// Checks the record, not the controls, so a gather call must come first. Only the first problem is
// reported; its control gets the focus, and an edit has its text selected for retyping. Nothing is
// corrected, and true means that the caller has to stop. For a control that is no line edit, the
// message keeps the value taken from the record.
bool TavrinWin::refuseShownSettings()
{
    const std::vector<SettingProblem> problems = settingProblems(record);
    if (problems.empty()) {
        return false;
    }
    SettingProblem problem = problems.front();
    QWidget* control = controlOf(problem.field);
    // The value as typed: a number too long for the record reads as another one.
    if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr) {
        problem.value = edit->text().trimmed().toStdString();
    }
    setStatus(toQString(problemMessage(problem)));
    if (control != nullptr) {
        control->setFocus(Qt::OtherFocusReason);
        if (auto* edit = qobject_cast<QLineEdit*>(control); edit != nullptr) {
            edit->selectAll();
        }
    }
    return true;
}

// Queues one job for each path that can be converted and gives each nonempty path a row in the
// list. An input is checked against the outputs claimed so far, then opened through chooseInput,
// which leaves its data in the record for the request to copy. Afterwards the record and the
// current document belong to the last input that got that far, not to the one in the Input box.
void TavrinWin::startBatch(const QStringList& paths)
{
    gatherOptions();
    if (refuseShownSettings()) {
        return; // every job would be refused alike
    }
    ui.queue->begin();
    ui.queue->setHidden(false);
    ui.clearQueueButton->setHidden(false);
    // Set before the first input is tried, because takeBatchMessage sends messages to the list
    // only while this is true.
    batchActive = true;
    int queued = 0;
    std::vector<std::u16string> outputs; // of the jobs queued so far
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        const std::u16string input = toU16(path);
        std::u16string output = defaultOutputPath(input);
        if (ui.formatList->currentIndex() > 0) {
            output = withExtension(output, toU16(chosenExtension()));
        }
        // The row comes before the checks, so an input that is refused or does not open still has
        // a place for its message.
        const int row = ui.queue->add(path, toQString(output));
        ui.queue->prepare(row); // the messages below are this input's
        // A later job would overwrite the book an earlier one writes: the user meant to keep both.
        if (refuseOutputPath(input, output, outputs) != 0) {
            ui.queue->refuse(row);
            continue;
        }
        // Each file starts afresh, even the one chosen already: its job gets its own output path
        // and book texts and the options as the controls show them now.
        lastInputPath.clear();
        chooseInput(path, false);
        // A file that did not open has had its message; its job could only fail again.
        ConversionRequest request{nullptr, record};
        if (document && documentOpen) {
            // The job needs a processor of its own, since the current document is replaced with
            // the next input.
            request.processor = makeProcessor(request.settings.inputPath, record);
        }
        if (ui.queue->state(row) == ConversionQueue::State::waiting && !request.processor) {
            // A row still in the waiting state has no failure noted yet, so this text is added
            // only where no other message was.
            ui.queue->note(QStringLiteral("Cannot open %1").arg(path));
        }
        if (!request.processor) {
            continue;
        }
        prepareForConversion(*request.processor, request.settings);
        // Taken after the preparation, so later inputs are compared with the path this job was
        // posted with. Inputs that were refused or did not open claim no path.
        outputs.push_back(request.settings.outputPath);
        worker->post(std::move(request));
        ++queued;
    }
    // From here on, messages raised on this thread are no longer taken for an input's row.
    ui.queue->prepare(-1);
    batchQueued(queued);
    if (queued > 0) {
        // batchQueued has just set the plain title, so the busy one must follow it.
        setWindowTitle(busyTitle);
    }
    // When no input could be queued, no job will finish later to end the batch, so it has to end
    // here.
    endBatchIfDone();
}

// True means that the message has been taken over, false that the caller must show it in another
// way. A job's thread may call this, so batchActive is read atomically and the list is touched
// only through a queued call. Such a call returns true before it is known whether a row takes the
// text; the queued part reports the error itself if none does.
bool TavrinWin::takeBatchMessage(const QString& text)
{
    if (!batchActive.load()) {
        return false;
    }
    if (QThread::currentThread() == thread()) {
        // A box on this thread stops no job: only the inputs being queued write into the list.
        return ui.queue->preparingInput() && ui.queue->note(text);
    }
    // After the job's start notification, which went the same way. A job outside the batch (a
    // Convert pressed meanwhile) has no row: its message is a box, as it would be without one.
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            if (!ui.queue->note(text)) {
                // The text is passed as an argument, so a percent sign in a file name is not read
                // as a format.
                reportError(u"%s", toU16(text).c_str());
            }
        },
        Qt::QueuedConnection);
    return true;
}

// Called wherever the last active row may have gone: after queueing, after clearing and after a
// job of the batch. Clearing batchActive makes sure that one batch gives one summary, however
// often this is called.
void TavrinWin::endBatchIfDone()
{
    if (!batchActive.load() || ui.queue->active()) {
        return;
    }
    batchActive = false;
    ui.clearQueueButton->setHidden(true);
    setStatus(ui.queue->summary());
    setWindowTitle(appTitle);
}

// The waiting jobs are taken from the worker before their rows are marked, so none of those taken
// can still start. They are destroyed with their processors when this returns. The running job is
// not stopped; if it belongs to the batch, jobFinished ends the batch later.
void TavrinWin::clearQueue()
{
    const std::deque<ConversionRequest> dropped = worker->takeWaiting();
    ui.queue->cancelWaiting();
    endBatchIfDone();
}

// A single path behaves like one picked in the Input box and waits for Convert. Several paths
// start converting at once, and an empty list does nothing.
void TavrinWin::takeFiles(const QStringList& paths)
{
    if (paths.size() == 1) {
        putIntoList(ui.inputBox, paths.constFirst());
        chooseInput(paths.constFirst(), true);
    } else if (paths.size() > 1) {
        startBatch(paths);
    }
}

void TavrinWin::setFileChooser(FileChooser chooser)
{
    chooseFile = std::move(chooser);
}

// An open preview is rendered anew and brought to the front; otherwise a window is made and placed
// before it is first shown. The window learns about the dialog only through the links, whose
// functions look things up when called. It has no owner and deletes itself, so previewWin has to
// be tested before each use.
void TavrinWin::previewClicked()
{
    if (!document) {
        setStatus(needDocument);
        return;
    }
    // After a batch the current document is the batch's last file, which the Input box and the
    // Pages edit do not show: the record keeps that file's own range then.
    if (toU16(selectedEntry(ui.inputBox)) == document->fileName) {
        parsePageRange(toU16(ui.pagesEdit->text()), record.firstPage, record.lastPage);
    }
    // The output preview's job checks this path, as a conversion does.
    record.inputPath = document->fileName;
    setStatus(previewing);
    if (previewWin) {
        previewWin->renderAgain();
        previewWin->raise();
        previewWin->activateWindow();
        return;
    }
    PreviewLinks links;
    links.record = &record;
    // Looked up at each call, since chooseInput replaces the document and a pointer kept by the
    // window would dangle.
    links.document = [this] { return document.get(); };
    links.gatherOptions = [this] { gatherOptions(); };
    links.showStatus = [this](const QString& text) { setStatus(text); };
    links.keepPlacement = [this](const QByteArray& placement) { previewPlacement = placement; };
    // "Previewing file" is over once the page shows; other news stays.
    links.rendered = [this] {
        if (statusText() == previewing) {
            setStatus(QString());
        }
    };
    previewWin = new PreviewWindow(std::move(links));
    previewWin->setWindowIcon(windowIcon());
    // The preview is not on the screen yet and has no frame to measure, so the dialog's frame
    // stands in. With a frame adding 16 by 39 pixels, a preview of 800 by 600 needs 816 by 639.
    const QSize decoration = frameGeometry().size() - geometry().size();
    // A saved placement that cannot be restored is treated like none at all.
    if (previewPlacement.isEmpty() || !previewWin->restoreGeometry(previewPlacement)) {
        // Over the dialog it would hide the controls whose effect it shows; where it must, it
        // leaves the trims and Convert free.
        const QSize frame = previewWin->size() + decoration;
        const QScreen* screen = this->screen();
        if (screen != nullptr) {
            // A child's own geometry is relative to its parent, while the frame and the screen are
            // given in global coordinates. All rectangles must use the same system to be compared.
            const auto global = [](const QWidget* widget) {
                return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            };
            QRect trims = global(ui.parityList);
            for (const QAbstractSpinBox* spin : ui.trimSpins) {
                trims = trims.united(global(spin));
            }
            const QRect place = previewPlace(
                frameGeometry(), frame, screen->availableGeometry(), {trims, global(ui.convert)});
            previewWin->move(place.topLeft());
            // The place includes the frame but resize does not, so the frame's share is taken off
            // again: 816 becomes 800.
            previewWin->resize(place.size() - decoration);
        }
    } else {
        // A place saved on another screen, or a wider one, is brought back into view.
        std::vector<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            screens.push_back(screen->availableGeometry());
        }
        // For a window, pos is the corner of the frame while size leaves the frame out, hence the
        // added decoration.
        const QRect saved(previewWin->pos(), previewWin->size() + decoration);
        const QRect shown = ontoScreen(saved, screens);
        if (shown != saved) {
            previewWin->move(shown.topLeft());
            previewWin->resize(shown.size() - decoration);
        }
    }
    previewWin->show();
}

// Null before the first preview and again once the window has deleted itself.
PreviewWindow* TavrinWin::previewWindow() const
{
    return previewWin.data();
}

void TavrinWin::viewClicked(QComboBox* box)
{
    const QString path = selectedEntry(box);
    if (!path.isEmpty()) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    }
}

void TavrinWin::aboutClicked()
{
    QMessageBox::information(
        this,
        appTitle,
        QStringLiteral(
            "A program to generate lrf files for the Sony Reader\n\t--Orlem\n\nVersion ") +
            QString::fromUtf8(tavrinVersion));
}

QString TavrinWin::statusText() const
{
    return ui.statusLine->text();
}

void TavrinWin::setStatus(const QString& text)
{
    ui.statusLine->setText(text);
    emit statusShown(text);
}

// One local file among the dragged items is enough. dropEvent leaves out the rest, so a web
// address dropped together with one file counts as a single input.
void TavrinWin::dragEnterEvent(QDragEnterEvent* event)
{
    const QList<QUrl> urls = event->mimeData()->urls();
    if (std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); })) {
        event->acceptProposedAction();
    }
}

void TavrinWin::dropEvent(QDropEvent* event)
{
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls()) {
        if (url.isLocalFile()) {
            paths.append(url.toLocalFile());
        }
    }
    event->acceptProposedAction();
    takeFiles(paths);
}

// Runs from the event loop, so the job may already be further on. The clock started here is the
// one pageDone measures the pace with, and the output path is what tells the queue which row has
// started.
void TavrinWin::jobStarted(const QString& inputPath,
                           const QString& outputPath,
                           std::int32_t firstPage,
                           std::int32_t lastPage)
{
    ui.queue->started(outputPath);
    jobClock.start();
    setStatus(QStringLiteral("Processing %1").arg(inputPath));
    // Widened to 64 bits before the subtraction, so extreme page numbers cannot overflow. Pages 5
    // to 14 give 14 - 5 + 1 = 10.
    const std::int64_t count = static_cast<std::int64_t>(lastPage) - firstPage + 1;
    if (lastPage < 0 || count <= 0) {
        ui.progressBar->setRange(0, 0); // unknown page count: a busy bar
    } else {
        ui.progressBar->setRange(0, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
    }
    ui.progressBar->setValue(0);
}

// Progress is counted in source pages, so a page split into several output pages counts once. For
// pages 11 to 50 the count is 40, and source page 20 makes 10 done, or 25%. After 5 seconds that
// is 2.0 pages a second, and the 30 pages left take 15 seconds, shown as 0:15.
void TavrinWin::pageDone(const QString& inputPath,
                         std::int32_t firstPage,
                         std::int32_t lastPage,
                         std::int32_t sourcePage)
{
    const std::int64_t count = static_cast<std::int64_t>(lastPage) - firstPage + 1;
    const std::int64_t done = static_cast<std::int64_t>(sourcePage) - firstPage + 1;
    // The finish step's page carries the range's last page, -1 without a page count, and adds
    // nothing to show.
    if (done < 1) {
        return;
    }
    const double seconds = static_cast<double>(jobClock.elapsed()) / 1000.0;
    // In the first millisecond no time has passed; the rate is then 0, and so is the time left
    // below, instead of a division by zero.
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const QString pace = QString::number(rate, 'f', 1);
    const bool counted = lastPage >= 0 && count > 0;
    ui.queue->progressed(
        static_cast<std::int32_t>(done), counted ? static_cast<std::int32_t>(count) : -1, rate);
    if (!counted) {
        // No percentage without a page count; the busy bar stays.
        setStatus(QStringLiteral("Processing %1: %2 pages, %3 pages/s")
                      .arg(inputPath, QString::number(done), pace));
        return;
    }
    // Limited to 100 in case a page beyond the range is reported.
    const std::int64_t percent = std::min<std::int64_t>(done * 100 / count, 100);
    const auto left = static_cast<std::int64_t>(
        rate > 0 ? static_cast<double>(std::max<std::int64_t>(count - done, 0)) / rate : 0.0);
    // The seconds are padded to two digits, so 65 seconds left appear as 1:05.
    setStatus(QStringLiteral("Processing %1: %2/%3 pages, %4%, %5 pages/s, %6:%7 left")
                  .arg(inputPath, QString::number(done), QString::number(count))
                  .arg(percent)
                  .arg(pace)
                  .arg(left / 60)
                  .arg(left % 60, 2, 10, QLatin1Char('0')));
    setWindowTitle(QStringLiteral("%1 - %2% - Processing...").arg(appTitle).arg(percent));
    // QProgressBar ignores a value outside its range, so one that is too high is brought down to
    // the maximum to fill the bar.
    ui.progressBar->setValue(
        static_cast<int>(std::clamp<std::int64_t>(done, 0, ui.progressBar->maximum())));
}

// The queue is told first, because both the title and the end of the batch depend on its new
// state. The preview follows, as it may hold a render back until now. The batch is ended last, so
// that its summary replaces the text of this single job.
void TavrinWin::jobFinished(std::int32_t status,
                            const QString& inputPath,
                            const QString& outputPath)
{
    const bool inBatch = ui.queue->finished(outputPath, status);
    // A busy bar has a maximum of 0. Raising it to at least 1 stops the movement and lets the bar
    // be shown full or empty.
    ui.progressBar->setRange(0, std::max(ui.progressBar->maximum(), 1));
    if (status == 0) {
        finishedFolder = QFileInfo(outputPath).absolutePath();
        ui.showFolderButton->setEnabled(true);
        // The bar stays full: the book is written.
        ui.progressBar->setValue(ui.progressBar->maximum());
    } else {
        ui.progressBar->setValue(0);
    }
    // Any failure code other than a cancel, an outputter's own included, is an error.
    const QString text = status == 0   ? QStringLiteral("Finished %1!").arg(outputPath)
                         : status == 2 ? QStringLiteral("Aborted processing %1!").arg(inputPath)
                                       : QStringLiteral("Error processing %1!").arg(inputPath);
    setStatus(text);
    setWindowTitle(inBatch && ui.queue->active() ? busyTitle : appTitle);
    if (previewWin) {
        previewWin->conversionEnded();
    }
    if (inBatch) {
        endBatchIfDone();
    }
}

// The jobs' own start notifications are queued, so their "Processing" text replaces this one when
// the event loop gets to them.
void TavrinWin::batchQueued(int count)
{
    setStatus(count == 1 ? QStringLiteral("Queued 1 file for conversion")
                         : QStringLiteral("Queued %1 files for conversion").arg(count));
    ui.progressBar->setRange(0, std::max(ui.progressBar->maximum(), 1));
    ui.progressBar->setValue(0);
    setWindowTitle(appTitle);
}

void TavrinWin::keyPressEvent(QKeyEvent* event)
{
    // The preview is the window on top of the work: Escape closes it first, the dialog next.
    // A closed preview lives on until the event loop deletes it: it counts no more.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && previewWin &&
        previewWin->isVisible()) {
        previewWin->close();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// The trims come from the record because the edits show only one parity. For the preview, a window
// that still exists gives its present place; otherwise the one it left when it was hidden is
// written.
void TavrinWin::saveSettings()
{
    SettingsStore store;
    store.setValue(QStringLiteral("profile"), ui.profileList->currentText());
    store.saveControls(ui.rememberedControls());
    store.saveTrims(QStringLiteral("trimEven"), record.trimEven);
    store.saveTrims(QStringLiteral("trimOdd"), record.trimOdd);
    store.setValue(QStringLiteral("folders/input"), inputFolder);
    store.setValue(QStringLiteral("folders/output"), outputFolder);
    store.setValue(QStringLiteral("windows/dialog"), saveGeometry());
    store.setValue(QStringLiteral("windows/preview"),
                   previewWin ? previewWin->saveGeometry() : previewPlacement);
}

// The profile is only selected, not applied, since applying it would overwrite the option
// controls. The restored controls then have the last word, and settings without the newer keys are
// translated from the older ones. The trims go into the record before repairRestoredOptions, which
// may replace some of them, and the trim edits are filled after it from what the record then
// holds.
void TavrinWin::restoreSettings()
{
    const SettingsStore store;
    // The profile's name only: its values are among the options, as the user left them.
    store.restoreChoice(QStringLiteral("profile"), ui.profileList);
    store.restoreControls(ui.rememberedControls());
    // Settings from before the Columns list kept the 2 Column box's state.
    if (!store.contains(QStringLiteral("options/columns")) &&
        store.value(QStringLiteral("options/twoColumn")).toBool()) {
        ui.columnsList->setCurrentIndex(columnsTwoRow);
    }
    // Settings from before the device list: the device is the one of the restored size.
    if (!store.contains(QStringLiteral("options/device"))) {
        matchDevice();
    }
    updateFormatNote();
    store.restoreTrims(QStringLiteral("trimEven"), record.trimEven);
    store.restoreTrims(QStringLiteral("trimOdd"), record.trimOdd);
    repairRestoredOptions();
    // Only parity row 2 shows the odd trims; at row 0 the even ones stand for both sets.
    const std::array<float, 4>& shown =
        ui.parityList->currentIndex() == 2 ? record.trimOdd : record.trimEven;
    for (std::size_t i = 0; i < ui.trimEdits.size(); ++i) {
        const QSignalBlocker quiet(ui.trimEdits[i]); // showing is no edit
        ui.trimEdits[i]->setText(QString::asprintf("%g", static_cast<double>(shown[i])));
    }
    inputFolder = store.value(QStringLiteral("folders/input")).toString();
    outputFolder = store.value(QStringLiteral("folders/output")).toString();
    // On a first run the byte array is empty, and restoreGeometry then leaves the window as it is.
    restoreGeometry(store.value(QStringLiteral("windows/dialog")).toByteArray());
    previewPlacement = store.value(QStringLiteral("windows/preview")).toByteArray();
}

// The fallback is the general default with the selected profile applied, so an unusable value
// becomes the one that profile would set. replaceBadSettings corrects the record and returns what
// it replaced. The switch then writes the corrected values into the edits; otherwise the next
// gatherOptions would read the unusable text back into the record.
void TavrinWin::repairRestoredOptions()
{
    gatherOptions();
    ConversionSettings fallback = defaultSettings();
    const int row = ui.profileList->currentIndex();
    if (row >= 0 && row < static_cast<int>(profiles.size())) {
        applyProfile(fallback, profiles[static_cast<std::size_t>(row)]);
    }
    const std::vector<SettingProblem> replaced = replaceBadSettings(record, fallback);
    if (replaced.empty()) {
        return;
    }
    const auto decimal = [](float value) {
        return QString::asprintf("%g", static_cast<double>(value));
    };
    QStringList named;
    for (const SettingProblem& problem : replaced) {
        named.append(QString::fromStdString(problem.name + " " + problem.value));
        // Lists hold only their entries: the values a file can spoil are the typed ones.
        switch (problem.field) {
        case SettingField::pageWidth:
            ui.widthEdit->setText(QString::number(record.pageWidth));
            break;
        case SettingField::pageHeight:
            ui.heightEdit->setText(QString::number(record.pageHeight));
            break;
        case SettingField::joinPadding:
            ui.paddingEdit->setText(QString::number(record.joinPadding));
            break;
        case SettingField::overlap:
            ui.overlapEdit->setText(decimal(record.overlap));
            break;
        case SettingField::levelBlack:
        case SettingField::levelWhite:
            // A problem with either level writes both, so the pair on show is the pair in the
            // record.
            ui.levelBlackEdit->setText(QString::number(record.levelBlack));
            ui.levelWhiteEdit->setText(QString::number(record.levelWhite));
            break;
        case SettingField::gamma:
            ui.gammaEdit->setText(decimal(record.gamma));
            break;
        case SettingField::textSize:
            ui.textSizeEdit->setText(decimal(record.textSize));
            break;
        case SettingField::ocrLanguage:
            ui.ocrLanguageList->setCurrentText(QString::fromStdString(record.ocrLanguage));
            break;
        default:
            break; // the trims are shown from the record below
        }
    }
    // A size replaced above may no longer be that of the selected device.
    matchDevice();
    setStatus(QStringLiteral("The saved settings held values out of range, replaced by the "
                             "profile's: %1.")
                  .arg(named.join(QStringLiteral(", "))));
}

// Gives the present output path the extension of the chosen format. followOutputFormat goes the
// other way, from the path to the list, and setting the row there does not come back here because
// the list is connected through activated.
void TavrinWin::formatChosen(int index)
{
    if (index < 0) {
        return;
    }
    const QString output = selectedEntry(ui.outputBox);
    if (!output.isEmpty()) {
        putIntoList(ui.outputBox,
                    toQString(withExtension(toU16(output), toU16(chosenExtension()))));
    }
    updateFormatNote();
}

// Selects the first format whose extension ends the path, whatever its case, so "book.CBZ" finds
// ".cbz". A path that is nothing but the extension does not count, and an unknown extension leaves
// the list as it is. The note is refreshed in either case.
void TavrinWin::followOutputFormat(const QString& path)
{
    const std::u16string chosen = toU16(path);
    for (std::size_t i = 0; i < formatEntries.size(); ++i) {
        const std::u16string_view extension = formatEntries[i].extension;
        if (chosen.size() > extension.size() &&
            toQString(chosen.substr(chosen.size() - extension.size()))
                    .compare(toQString(extension), Qt::CaseInsensitive) == 0) {
            ui.formatList->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    updateFormatNote();
}

// With no row chosen the first format counts, so the index is valid for the table.
QString TavrinWin::chosenExtension() const
{
    const int index = std::max(ui.formatList->currentIndex(), 0);
    return toQString(platform::textView(formatEntries[static_cast<std::size_t>(index)].extension));
}

// Must follow each change of the size or the format, including changes made from code, where the
// format list sends no activated signal. Each side is held against its own limit, so one side too
// large is enough to show the note.
void TavrinWin::updateFormatNote()
{
    const std::int32_t width = readEditInt(toU16(ui.widthEdit->text()));
    const std::int32_t height = readEditInt(toU16(ui.heightEdit->text()));
    // The conversion refuses such a job with the engine's message; this says so beforehand.
    const bool tooLarge = ui.formatList->currentIndex() == 0 &&
                          (width > maxLrfPageWidth || height > maxLrfPageHeight);
    ui.formatNote->setText(tooLarge ? QStringLiteral("LRF books hold pages of at most %1 x %2 "
                                                     "pixels; %3 x %4 needs CBZ, EPUB or PDF.")
                                          .arg(maxLrfPageWidth)
                                          .arg(maxLrfPageHeight)
                                          .arg(width)
                                          .arg(height)
                                    : QString());
    ui.formatNote->setHidden(!tooLarge);
}

// greyColorsIndex remembers the colours row from before a colour device, and -1 means that nothing
// is remembered. Going from a grey device at row 2 to a colour one stores 2, and a second colour
// device keeps that 2. The next grey device puts row 2 back and resets the memory to -1. The
// grayscale box is remembered and put back along with it.
void TavrinWin::deviceChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(devices.size())) {
        return; // Custom keeps the size as it is
    }
    const Device& device = devices[static_cast<std::size_t>(index)];
    if (device.colour && greyColorsIndex < 0) {
        greyColorsIndex = ui.colorsList->currentIndex();
        greyGrayscale = ui.grayscaleBox->isChecked();
    } else if (!device.colour && greyColorsIndex >= 0) {
        // A grey screen after a colour one: the pages go back to what they were before.
        ui.colorsList->setCurrentIndex(greyColorsIndex);
        ui.grayscaleBox->setChecked(greyGrayscale);
        greyColorsIndex = -1;
    }
    // Gathered after the old colours are back, so applyDevice starts from what the controls now
    // show.
    gatherOptions();
    ConversionSettings chosen = record;
    const int row = ui.profileList->currentIndex();
    // Works on a copy, and only the fields written to controls below are taken from it. The record
    // catches up at the next gather call. The profile is passed only when a row of the table is
    // selected.
    applyDevice(chosen,
                device,
                row >= 0 && row < static_cast<int>(profiles.size())
                    ? &profiles[static_cast<std::size_t>(row)]
                    : nullptr);
    ui.fitWholeBox->setChecked(chosen.fitWhole);
    ui.widthEdit->setText(QString::number(chosen.pageWidth));
    ui.heightEdit->setText(QString::number(chosen.pageHeight));
    ui.grayscaleBox->setChecked(chosen.grayscale);
    const int colors =
        ui.colorsList->findText(QString::number(chosen.colorCount), Qt::MatchExactly);
    // A colour count that the list does not offer leaves the row as it is.
    if (colors >= 0) {
        ui.colorsList->setCurrentIndex(colors);
    }
    updateFormatNote();
}

// Several devices may share one size, so the selected one is kept as long as it fits; only
// otherwise does the first match in the table win. A size that no device has selects Custom. Only
// the row changes: deviceChosen does not run, so the other options stay.
void TavrinWin::matchDevice()
{
    const std::int32_t width = readEditInt(toU16(ui.widthEdit->text()));
    const std::int32_t height = readEditInt(toU16(ui.heightEdit->text()));
    const auto fits = [&](int index) {
        if (index < 0 || index >= static_cast<int>(devices.size())) {
            return false;
        }
        const Device& device = devices[static_cast<std::size_t>(index)];
        return device.width == width && device.height == height;
    };
    if (fits(ui.deviceList->currentIndex())) {
        return;
    }
    int match = ui.deviceList->count() - 1; // Custom
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
        if (fits(i)) {
            match = i;
            break;
        }
    }
    ui.deviceList->setCurrentIndex(match);
}

// The desktop theme's icon comes first, and the built-in one is used where the theme has none.
QIcon tavrinIcon()
{
    return QIcon::fromTheme(QStringLiteral("tavrin"), QIcon(QStringLiteral(":/tavrin.svg")));
}
