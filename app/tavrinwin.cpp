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
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalBlocker>
#include <QThread>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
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

template <typename Widget>
Widget* named(Widget* widget, DialogControl id)
{
    widget->setObjectName(controlName(id));
    return widget;
}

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

TavrinWin::TavrinWin(ProcessorFactory factory, QWidget* parent)
    : QDialog(parent), makeProcessor(std::move(factory))
{
    setWindowTitle(QStringLiteral("Tavrin"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowIcon(tavrinIcon());
    chooseFile = [this](FileRole role, const QString& folder) {
        return defaultChooser(this, role, folder, chosenExtension().mid(1));
    };
    buildControls();

    setWindowTitle(appTitle);
    // Notifications may arrive after the job released its context: each carries copies.
    worker = std::make_unique<ConversionWorker>(
        [this](const ConversionSettings& settings) {
            ++startedJobs;
            jobRunning = true;
            const QString path = toQString(settings.inputPath);
            const QString output = toQString(settings.outputPath);
            const std::int32_t first = settings.firstPage;
            const std::int32_t last = settings.lastPage;
            QMetaObject::invokeMethod(
                this,
                [this, path, output, first, last] { jobStarted(path, output, first, last); },
                Qt::QueuedConnection);
        },
        [this](std::int32_t status, const ConversionSettings& settings) {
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
            return closing.load() || cancelledJob.load() == startedJobs.load() ? 2 : 0;
        });
    setAcceptDrops(true);

    attachTooltips();
    for (QLineEdit* edit : trimEdits) {
        edit->setText(QStringLiteral("0"));
    }
    fillLists();

    profileList->setCurrentIndex(0);
    filterList->setCurrentIndex(filterList->findText(QStringLiteral("lanczos")));
    ghostscriptBox->setChecked(false);
    noTocBox->setChecked(false);
    paddingEdit->setText(QStringLiteral("5"));
    formatList->setCurrentIndex(0);
    rightToLeftBox->setChecked(false);
    metadataBox->setChecked(true);
    spreadsList->setCurrentIndex(0);
    naturalOrderBox->setChecked(false);
    levelBlackEdit->setText(QStringLiteral("0"));
    levelWhiteEdit->setText(QStringLiteral("255"));
    gammaEdit->setText(QStringLiteral("1"));
    overlapMarkerBox->setChecked(false);
    applyProfileRow(0);
}

TavrinWin::~TavrinWin()
{
    // The running job ends at once; the waiting ones are dropped with the worker.
    closing = true;
    cancelRunningJob();
    delete previewWin.data();
    worker.reset();
}

void TavrinWin::buildControls()
{
    auto* top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetFixedSize);

    // A label's mnemonic moves the focus to the control it names.
    // A label's mnemonic moves the focus to the control it names, and its words name the
    // control for a screen reader, which would otherwise read a list by its value.
    const auto label = [this](const char* text, QWidget* buddy) {
        auto* made = new QLabel(QString::fromUtf8(text), this);
        made->setBuddy(buddy);
        if (buddy->accessibleName().isEmpty()) {
            buddy->setAccessibleName(QString::fromUtf8(text).remove(u'&'));
        }
        return made;
    };
    const auto lineEdit = [this](DialogControl id, int width) {
        auto* edit = named(new QLineEdit(this), id);
        edit->setFixedWidth(width);
        return edit;
    };
    const auto checkBox = [this](DialogControl id, const char* text) {
        return named(new QCheckBox(QString::fromUtf8(text), this), id);
    };
    const auto list = [this](DialogControl id) { return named(new QComboBox(this), id); };

    // Input and Output: the files, the book texts, the range and the trims.
    auto* files = new QGroupBox(QStringLiteral("Input and Output"), this);
    auto* fileGrid = new QGridLayout(files);
    const auto fileBox = [&](DialogControl id) {
        auto* box = named(new QComboBox(files), id);
        box->setEditable(true);
        box->setInsertPolicy(QComboBox::NoInsert);
        box->setCompleter(nullptr);
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(36);
        box->installEventFilter(this);
        box->lineEdit()->installEventFilter(this);
        return box;
    };
    inputBox = fileBox(DialogControl::input);
    outputBox = fileBox(DialogControl::output);
    auto* viewInput =
        named(new QPushButton(QStringLiteral("View"), files), DialogControl::viewInput);
    auto* viewOutput =
        named(new QPushButton(QStringLiteral("View"), files), DialogControl::viewOutput);
    fileGrid->addWidget(label("&Input", inputBox), 0, 0);
    fileGrid->addWidget(inputBox, 0, 1, 1, 8);
    fileGrid->addWidget(viewInput, 0, 9);
    fileGrid->addWidget(label("&Output", outputBox), 1, 0);
    fileGrid->addWidget(outputBox, 1, 1, 1, 8);
    fileGrid->addWidget(viewOutput, 1, 9);
    inputBox->lineEdit()->setAccessibleName(QStringLiteral("Input"));
    outputBox->lineEdit()->setAccessibleName(QStringLiteral("Output"));
    viewInput->setAccessibleName(QStringLiteral("View input"));
    viewOutput->setAccessibleName(QStringLiteral("View output"));

    titleEdit = named(new QLineEdit(files), DialogControl::title);
    authorEdit = named(new QLineEdit(files), DialogControl::author);
    fileGrid->addWidget(label("&Title", titleEdit), 2, 0);
    fileGrid->addWidget(titleEdit, 2, 1, 1, 4);
    fileGrid->addWidget(label("&Author", authorEdit), 2, 5);
    fileGrid->addWidget(authorEdit, 2, 6, 1, 4);

    pagesEdit = named(new QLineEdit(files), DialogControl::pages);
    publisherEdit = named(new QLineEdit(files), DialogControl::publisher);
    categoryEdit = named(new QLineEdit(files), DialogControl::category);
    fileGrid->addWidget(label("&Pages", pagesEdit), 3, 0);
    fileGrid->addWidget(pagesEdit, 3, 1);
    fileGrid->addWidget(label("P&ublisher", publisherEdit), 3, 2);
    fileGrid->addWidget(publisherEdit, 3, 3, 1, 3);
    fileGrid->addWidget(label("Categor&y", categoryEdit), 3, 6);
    fileGrid->addWidget(categoryEdit, 3, 7, 1, 3);

    parityList = list(DialogControl::parity);
    fileGrid->addWidget(label("Tri&m%", parityList), 4, 0);
    fileGrid->addWidget(parityList, 4, 1);
    const char* trimLabels[] = {"L", "R", "T", "B"};
    const char* trimNames[] = {"Trim left", "Trim right", "Trim top", "Trim bottom"};
    for (int i = 0; i < 4; ++i) {
        auto* spin =
            named(new TrimSpin(files),
                  static_cast<DialogControl>(static_cast<int>(DialogControl::trimLeftArrows) + i));
        trimSpins[static_cast<std::size_t>(i)] = spin;
        // All four alike: the last column of the grid stretches, not its field.
        spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        trimEdits[static_cast<std::size_t>(i)] =
            named(spin->edit(),
                  static_cast<DialogControl>(static_cast<int>(DialogControl::trimLeft) + i));
        spin->setAccessibleName(QString::fromUtf8(trimNames[i]));
        spin->edit()->setAccessibleName(QString::fromUtf8(trimNames[i]));
        auto* trimLabel = label(trimLabels[i], spin);
        trimLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fileGrid->addWidget(trimLabel, 4, 2 + 2 * i);
        fileGrid->addWidget(spin, 4, 3 + 2 * i);
        connect(trimEdits[static_cast<std::size_t>(i)], &QLineEdit::textChanged, this, [this, i] {
            trimEdited(i);
        });
    }
    top->addWidget(files);

    // Options: the page reshaping.
    auto* options = new QGroupBox(QStringLiteral("Options"), this);
    auto* grid = new QGridLayout(options);
    rotationList = list(DialogControl::rotation);
    splitPagesBox = checkBox(DialogControl::splitPages, "&Split Pages");
    joinPagesBox = checkBox(DialogControl::joinPages, "&Join pages");
    columnsList = list(DialogControl::twoColumn);
    grid->addWidget(label("&Rotation", rotationList), 0, 0);
    grid->addWidget(rotationList, 0, 1);
    grid->addWidget(splitPagesBox, 0, 2);
    grid->addWidget(joinPagesBox, 0, 3);
    grid->addWidget(label("Columns", columnsList), 0, 4);
    grid->addWidget(columnsList, 0, 5);

    widthEdit = lineEdit(DialogControl::width, 50);
    smartCutBox = checkBox(DialogControl::smartCut, "Smart Cut");
    ghostscriptBox = checkBox(DialogControl::ghostscript, "&Ghostscript");
    paddingEdit = lineEdit(DialogControl::padding, 50);
    grid->addWidget(label("&Width", widthEdit), 1, 0);
    grid->addWidget(widthEdit, 1, 1);
    grid->addWidget(smartCutBox, 1, 2);
    grid->addWidget(ghostscriptBox, 1, 3);
    grid->addWidget(label("Pa&dding", paddingEdit), 1, 4);
    grid->addWidget(paddingEdit, 1, 5);

    heightEdit = lineEdit(DialogControl::height, 50);
    cropSidesBox = checkBox(DialogControl::cropSides, "Crop Sid&es");
    noTocBox = checkBox(DialogControl::noToc, "&No TOC");
    overlapEdit = lineEdit(DialogControl::overlap, 50);
    grid->addWidget(label("&Height", heightEdit), 2, 0);
    grid->addWidget(heightEdit, 2, 1);
    grid->addWidget(cropSidesBox, 2, 2);
    grid->addWidget(noTocBox, 2, 3);
    grid->addWidget(label("Overlap%", overlapEdit), 2, 4);
    grid->addWidget(overlapEdit, 2, 5);

    thickenList = list(DialogControl::thicken);
    colorsList = list(DialogControl::colors);
    grayscaleBox = checkBox(DialogControl::grayscale, "Grayscale");
    filterList = list(DialogControl::filter);
    auto* colors = new QHBoxLayout;
    colors->addWidget(label("Colors", colorsList));
    colors->addWidget(colorsList);
    colors->addStretch(1);
    grid->addWidget(label("Thic&ken", thickenList), 3, 0);
    grid->addWidget(thickenList, 3, 1);
    grid->addLayout(colors, 3, 2);
    grid->addWidget(grayscaleBox, 3, 3);
    grid->addWidget(label("Filter", filterList), 3, 4);
    grid->addWidget(filterList, 3, 5);

    scaleList = list(DialogControl::scale);
    stretchBox = checkBox(DialogControl::stretch, "Stretch");
    profileList = list(DialogControl::profile);
    auto* reset =
        named(new QPushButton(QStringLiteral("Reset"), this), DialogControl::resetProfile);
    reset->setToolTip(QStringLiteral("Sets the options of the chosen profile again"));
    auto* profileRow = new QHBoxLayout;
    profileRow->addWidget(profileList, 1);
    profileRow->addWidget(reset);
    grid->addWidget(label("Scale", scaleList), 4, 0);
    grid->addWidget(scaleList, 4, 1, 1, 2);
    grid->addWidget(stretchBox, 4, 3);
    grid->addWidget(label("Pro&file", profileList), 4, 4);
    grid->addLayout(profileRow, 4, 5);

    // The book: its format and the reader it is made for, in one row.
    formatList = list(DialogControl::format);
    deviceList = list(DialogControl::device);
    // The longest names would widen the whole dialog; the open list shows them whole.
    deviceList->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    deviceList->setMinimumContentsLength(20);
    rightToLeftBox = checkBox(DialogControl::rightToLeft, "Right to left");
    metadataBox = checkBox(DialogControl::bookInformation, "Book information");
    auto* bookRow = new QHBoxLayout;
    bookRow->addWidget(label("E&xport as", formatList));
    bookRow->addWidget(formatList);
    bookRow->addSpacing(12);
    bookRow->addWidget(label("Device si&ze", deviceList));
    bookRow->addWidget(deviceList);
    bookRow->addSpacing(12);
    bookRow->addWidget(rightToLeftBox);
    bookRow->addWidget(metadataBox);
    bookRow->addStretch(1);
    grid->addLayout(bookRow, 5, 0, 1, 6);
    formatNote = named(new QLabel(this), DialogControl::formatNote);
    formatNote->setWordWrap(true);
    // Its room is kept, so that the fixed-size window does not grow when it shows.
    formatNote->setFixedHeight(formatNote->fontMetrics().lineSpacing() + 4);
    QSizePolicy keepRoom = formatNote->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    formatNote->setSizePolicy(keepRoom);
    formatNote->setHidden(true);
    grid->addWidget(formatNote, 6, 0, 1, 6);
    top->addWidget(options);

    // Comics, and the reshaping that makes pages read well: beside each other, so that the
    // dialog stays short enough for a 768-pixel screen.
    auto* comics = new QGroupBox(QStringLiteral("Comics"), this);
    auto* comicsGrid = new QGridLayout(comics);
    spreadsList = list(DialogControl::spreads);
    naturalOrderBox = checkBox(DialogControl::naturalOrder, "Natural order");
    comicsGrid->addWidget(label("Spreads", spreadsList), 0, 0);
    comicsGrid->addWidget(spreadsList, 0, 1);
    comicsGrid->addWidget(naturalOrderBox, 1, 0, 1, 2);
    comicsGrid->setRowStretch(2, 1);
    auto* reading = new QGroupBox(QStringLiteral("Reading"), this);
    auto* readingGrid = new QGridLayout(reading);
    cutList = list(DialogControl::cut);
    stripHeadersBox = checkBox(DialogControl::stripHeaders, "Strip headers");
    skipBlankBox = checkBox(DialogControl::skipBlank, "Skip blank screens");
    levelsList = list(DialogControl::levels);
    levelBlackEdit = lineEdit(DialogControl::levelBlack, 40);
    levelWhiteEdit = lineEdit(DialogControl::levelWhite, 40);
    gammaEdit = lineEdit(DialogControl::gamma, 50);
    overlapMarkerBox = checkBox(DialogControl::overlapMarker, "Overlap marker");
    fitWholeBox = checkBox(DialogControl::fitWhole, "Slides whole");
    readingGrid->addWidget(label("Cut", cutList), 0, 0);
    readingGrid->addWidget(cutList, 0, 1);
    readingGrid->addWidget(stripHeadersBox, 0, 2, 1, 2);
    readingGrid->addWidget(skipBlankBox, 0, 4, 1, 2);
    readingGrid->addWidget(label("Levels", levelsList), 1, 0);
    readingGrid->addWidget(levelsList, 1, 1);
    readingGrid->addWidget(label("Black", levelBlackEdit), 1, 2);
    readingGrid->addWidget(levelBlackEdit, 1, 3);
    readingGrid->addWidget(label("White", levelWhiteEdit), 1, 4);
    readingGrid->addWidget(levelWhiteEdit, 1, 5);
    readingGrid->addWidget(label("Gamma", gammaEdit), 2, 0);
    readingGrid->addWidget(gammaEdit, 2, 1);
    readingGrid->addWidget(overlapMarkerBox, 2, 2, 1, 2);
    readingGrid->addWidget(fitWholeBox, 2, 4, 1, 2);
    readingGrid->setColumnStretch(6, 1);
    auto* shaping = new QHBoxLayout;
    shaping->addWidget(comics);
    shaping->addWidget(reading, 1);
    top->addLayout(shaping);
    // Black and White count only for manual levels.
    connect(levelsList, &QComboBox::currentIndexChanged, this, [this](int index) {
        levelBlackEdit->setEnabled(index == levelsFixed);
        levelWhiteEdit->setEnabled(index == levelsFixed);
    });

    // The short lists keep the width of their entries; the grids stretch their last column.
    for (QComboBox* box : {parityList,
                           rotationList,
                           thickenList,
                           colorsList,
                           formatList,
                           columnsList,
                           spreadsList,
                           cutList,
                           levelsList}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    pagesEdit->setFixedWidth(90);
    fileGrid->setColumnStretch(9, 1);
    grid->setColumnStretch(5, 1);

    statusLine = named(new QLabel(this), DialogControl::status);
    // A long path must not widen the fixed-size window; the line is clipped instead.
    statusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLine->setMinimumHeight(statusLine->fontMetrics().height());
    statusLine->setAccessibleName(QStringLiteral("Status"));
    progressBar = named(new QProgressBar(this), DialogControl::progress);
    progressBar->setAccessibleName(QStringLiteral("Progress"));
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    top->addWidget(statusLine);
    top->addWidget(progressBar);
    queue = new ConversionQueue(this);
    queue->setObjectName(controlName(DialogControl::queue));
    queue->setHidden(true); // one input needs no list
    queue->setMaximumHeight(queue->fontMetrics().height() * 6);
    top->addWidget(queue);

    auto* buttons = new QHBoxLayout;
    auto* preview =
        named(new QPushButton(QStringLiteral("Pre&view"), this), DialogControl::preview);
    auto* convert =
        named(new QPushButton(QStringLiteral("&Convert"), this), DialogControl::convert);
    auto* cancel = named(new QPushButton(QStringLiteral("Cance&l"), this), DialogControl::cancel);
    showFolderButton =
        named(new QPushButton(QStringLiteral("Show in Folder"), this), DialogControl::showFolder);
    showFolderButton->setToolTip(QStringLiteral("Opens the folder of the last finished book"));
    showFolderButton->setEnabled(false);
    clearQueueButton =
        named(new QPushButton(QStringLiteral("Clear &Queue"), this), DialogControl::clearQueue);
    clearQueueButton->setToolTip(QStringLiteral("Drops the inputs of the batch that still wait"));
    clearQueueButton->setHidden(true);
    auto* about = named(new QPushButton(QStringLiteral("A&bout"), this), DialogControl::about);
    for (QPushButton* button :
         {preview, convert, cancel, clearQueueButton, showFolderButton, about}) {
        buttons->addWidget(button);
    }
    // Enter in an edit field must not start anything: no button is the default, not even the
    // first one in the focus chain, which a dialog would otherwise make default when shown.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
    }
    top->addLayout(buttons);

    // Row by row, each row from left to right; each View button follows its box.
    QWidget* order[] = {inputBox,
                        viewInput,
                        outputBox,
                        viewOutput,
                        titleEdit,
                        authorEdit,
                        pagesEdit,
                        publisherEdit,
                        categoryEdit,
                        parityList,
                        trimSpins[0],
                        trimSpins[1],
                        trimSpins[2],
                        trimSpins[3],
                        rotationList,
                        splitPagesBox,
                        joinPagesBox,
                        columnsList,
                        widthEdit,
                        smartCutBox,
                        ghostscriptBox,
                        paddingEdit,
                        heightEdit,
                        cropSidesBox,
                        noTocBox,
                        overlapEdit,
                        thickenList,
                        colorsList,
                        grayscaleBox,
                        filterList,
                        scaleList,
                        stretchBox,
                        profileList,
                        reset,
                        formatList,
                        deviceList,
                        rightToLeftBox,
                        metadataBox,
                        spreadsList,
                        naturalOrderBox,
                        cutList,
                        stripHeadersBox,
                        skipBlankBox,
                        levelsList,
                        levelBlackEdit,
                        levelWhiteEdit,
                        gammaEdit,
                        overlapMarkerBox,
                        fitWholeBox,
                        preview,
                        convert,
                        cancel,
                        clearQueueButton,
                        showFolderButton,
                        about};
    for (std::size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }

    connect(inputBox, &QComboBox::activated, this, [this](int index) {
        fileBoxActivated(inputBox, FileRole::input, index);
    });
    connect(outputBox, &QComboBox::activated, this, [this](int index) {
        fileBoxActivated(outputBox, FileRole::output, index);
    });
    connect(viewInput, &QPushButton::clicked, this, [this] { viewClicked(inputBox); });
    connect(viewOutput, &QPushButton::clicked, this, [this] { viewClicked(outputBox); });
    connect(parityList, &QComboBox::activated, this, &TavrinWin::parityChanged);
    connect(profileList, &QComboBox::activated, this, &TavrinWin::applyProfileRow);
    connect(reset, &QPushButton::clicked, this, [this] {
        applyProfileRow(profileList->currentIndex());
    });
    connect(formatList, &QComboBox::activated, this, &TavrinWin::formatChosen);
    connect(deviceList, &QComboBox::activated, this, &TavrinWin::deviceChosen);
    // A size typed by hand is no device's any more; one set by a profile or a device may be.
    for (QLineEdit* edit : {widthEdit, heightEdit}) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            deviceList->setCurrentIndex(deviceList->count() - 1);
        });
        connect(edit, &QLineEdit::textChanged, this, &TavrinWin::updateFormatNote);
    }
    connect(preview, &QPushButton::clicked, this, &TavrinWin::previewClicked);
    connect(convert, &QPushButton::clicked, this, &TavrinWin::convertClicked);
    connect(cancel, &QPushButton::clicked, this, [this] {
        // The job that runs, or else the next one to start: the rest of a batch goes on.
        const std::int64_t started = startedJobs.load();
        cancelledJob = jobRunning.load() ? started : started + 1;
        cancelRunningJob(); // reaches a renderer inside a long page at once
    });
    connect(showFolderButton, &QPushButton::clicked, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(finishedFolder));
    });
    connect(clearQueueButton, &QPushButton::clicked, this, &TavrinWin::clearQueue);
    connect(about, &QPushButton::clicked, this, &TavrinWin::aboutClicked);
}

void TavrinWin::attachTooltips()
{
    const std::pair<QWidget*, OptionTopic> tips[] = {
        {overlapEdit, OptionTopic::overlap},
        {ghostscriptBox, OptionTopic::ghostscript},
        {noTocBox, OptionTopic::noToc},
        {paddingEdit, OptionTopic::padding},
        {joinPagesBox, OptionTopic::joinPages},
        {smartCutBox, OptionTopic::smartCut},
        {splitPagesBox, OptionTopic::splitPages},
        {cropSidesBox, OptionTopic::cropSides},
        {columnsList, OptionTopic::columns},
        {stretchBox, OptionTopic::stretch},
        {grayscaleBox, OptionTopic::grayscale},
        {widthEdit, OptionTopic::width},
        {heightEdit, OptionTopic::height},
        {thickenList, OptionTopic::thicken},
        {colorsList, OptionTopic::colors},
        {scaleList, OptionTopic::scale},
        {rotationList, OptionTopic::rotation},
        {filterList, OptionTopic::filter},
        {inputBox, OptionTopic::input},
        {outputBox, OptionTopic::output},
        {pagesEdit, OptionTopic::pages},
        {profileList, OptionTopic::profile},
        {formatList, OptionTopic::format},
        {deviceList, OptionTopic::device},
        {rightToLeftBox, OptionTopic::rightToLeft},
        {metadataBox, OptionTopic::noMetadata},
        {spreadsList, OptionTopic::spreads},
        {naturalOrderBox, OptionTopic::naturalOrder},
        {stripHeadersBox, OptionTopic::stripHeaders},
        {cutList, OptionTopic::cut},
        {skipBlankBox, OptionTopic::skipBlank},
        {levelsList, OptionTopic::levels},
        {levelBlackEdit, OptionTopic::levels},
        {levelWhiteEdit, OptionTopic::levels},
        {gammaEdit, OptionTopic::gamma},
        {overlapMarkerBox, OptionTopic::overlapMarker},
        {fitWholeBox, OptionTopic::fit},
    };
    for (const auto& [control, topic] : tips) {
        const QString text = QString::fromStdString(dialogText(topic));
        control->setToolTip(tooltipText(text));
        // A screen reader would read the wrapping markup aloud.
        control->setAccessibleDescription(text);
    }
}

void TavrinWin::fillLists()
{
    fillList(parityList, trimParityChoices);
    parityList->setCurrentIndex(0);
    fillList(thickenList, thickenChoices);
    fillList(colorsList, colorChoices);
    fillList(scaleList, scaleChoices);
    fillList(rotationList, rotationChoices);
    fillList(spreadsList, spreadEntries);
    fillList(columnsList, columnEntries);
    fillList(cutList, cutEntries);
    fillList(levelsList, levelEntries);
    for (const char* name : filterChoices) {
        filterList->addItem(QString::fromUtf8(name));
    }
    for (const Profile& profile : profiles) {
        profileList->addItem(toQString(platform::textView(profile.name)));
    }
    for (const FormatEntry& entry : formatEntries) {
        formatList->addItem(QString::fromUtf8(entry.label));
    }
    for (const Device& device : devices) {
        deviceList->addItem(QString::fromUtf8(device.displayName));
    }
    deviceList->addItem(customDevice);
    for (QComboBox* box : {inputBox, outputBox}) {
        box->addItem(browseEntry);
    }
    inputBox->addItem(folderEntry);
    for (QComboBox* box : {inputBox, outputBox}) {
        box->setCurrentIndex(-1);
    }
}

void TavrinWin::applyProfileRow(int row)
{
    if (row < 0 || row >= static_cast<int>(profiles.size())) {
        return;
    }
    const Profile& profile = profiles[static_cast<std::size_t>(row)];
    greyColorsIndex = -1; // the profile's colours replace whatever a device set
    const QString width = widthEdit->text();
    const QString height = heightEdit->text();
    thickenList->setCurrentIndex(profile.thickenIndex);
    colorsList->setCurrentIndex(profile.colorIndex);
    rotationList->setCurrentIndex(profile.rotationIndex);
    scaleList->setCurrentIndex(profile.scaleIndex);
    joinPagesBox->setChecked(profile.joinPages != 0);
    smartCutBox->setChecked(profile.smartCut != 0);
    splitPagesBox->setChecked(profile.splitPages != 0);
    cropSidesBox->setChecked(profile.cropSides != 0);
    grayscaleBox->setChecked(profile.grayscale);
    stretchBox->setChecked(profile.stretch);
    overlapEdit->setText(toQString(platform::textView(profile.overlap)));
    widthEdit->setText(toQString(platform::textView(profile.width)));
    heightEdit->setText(toQString(platform::textView(profile.height)));
    record.twoColumn = profile.twoColumn;
    applyReadingOptions(record, profile);
    showReadingOptions();
    // A profile is a reading style; the size is the device's, as on the command line, where
    // --profile and --device combine. A Custom size stays as typed.
    const int device = deviceList->currentIndex();
    if (device >= 0 && device < static_cast<int>(devices.size())) {
        deviceChosen(device);
    } else if (device >= 0) {
        widthEdit->setText(width);
        heightEdit->setText(height);
    } else {
        matchDevice();
    }
}

void TavrinWin::showReadingOptions()
{
    columnsList->setCurrentIndex(columnsRow(record));
    stripHeadersBox->setChecked(record.stripHeaders);
    cutList->setCurrentIndex(record.cutMode == cutLeastInk ? 1 : 0);
    skipBlankBox->setChecked(record.skipBlank);
    levelsList->setCurrentIndex(std::clamp(record.levelsMode, levelsOff, levelsFixed));
    fitWholeBox->setChecked(record.fitWhole);
}

void TavrinWin::gatherOptions()
{
    const auto listValue = [](const QComboBox* box) {
        return readEditInt(toU16(box->currentText()));
    };
    const auto flag = [](const QCheckBox* box) { return box->isChecked() ? 1 : 0; };
    record.thicken = listValue(thickenList);
    record.colorCount = listValue(colorsList);
    record.rotation = listValue(rotationList);
    record.scaleMode = scaleList->currentIndex();
    record.filterIndex = filterList->currentIndex();
    record.pageWidth = readEditInt(toU16(widthEdit->text()));
    record.pageHeight = readEditInt(toU16(heightEdit->text()));
    record.joinPadding = readEditInt(toU16(paddingEdit->text()));
    record.overlap = readDecimalEdit(overlapEdit->text());
    record.grayscale = grayscaleBox->isChecked();
    record.stretch = stretchBox->isChecked();
    record.joinPages = flag(joinPagesBox);
    record.smartCut = flag(smartCutBox);
    record.splitPages = flag(splitPagesBox);
    record.cropSides = flag(cropSidesBox);
    const int columns = columnsList->currentIndex();
    record.twoColumn = columns == columnsTwoRow ? 1 : 0;
    record.columnMode = columns == columnsAutoRow ? columnsAuto : columnsFixed;
    record.useGhostscript = flag(ghostscriptBox);
    record.noToc = flag(noTocBox);
    const int device = deviceList->currentIndex();
    record.screenDpi = device >= 0 && device < static_cast<int>(devices.size())
                           ? devices[static_cast<std::size_t>(device)].ppi
                           : ConversionSettings{}.screenDpi;
    record.rightToLeft = rightToLeftBox->isChecked();
    record.writeMetadata = metadataBox->isChecked();
    record.spreads = static_cast<SpreadMode>(std::max(spreadsList->currentIndex(), 0));
    record.naturalOrder = naturalOrderBox->isChecked();
    record.stripHeaders = stripHeadersBox->isChecked();
    record.cutMode = cutList->currentIndex() == 1 ? cutLeastInk : cutAtHeight;
    record.skipBlank = skipBlankBox->isChecked();
    record.levelsMode = std::max(levelsList->currentIndex(), 0);
    record.levelBlack = readEditInt(toU16(levelBlackEdit->text()));
    record.levelWhite = readEditInt(toU16(levelWhiteEdit->text()));
    record.gamma = readGamma(gammaEdit->text());
    record.overlapMarker = overlapMarkerBox->isChecked();
    record.fitWhole = fitWholeBox->isChecked();
}

void TavrinWin::gatherAll()
{
    record.inputPath = toU16(selectedEntry(inputBox));
    record.outputPath = toU16(selectedEntry(outputBox));
    platform::setText(record.title, toU16(titleEdit->text()));
    platform::setText(record.author, toU16(authorEdit->text()));
    platform::setText(record.category, toU16(categoryEdit->text()));
    platform::setText(record.publisher, toU16(publisherEdit->text()));
    parsePageRange(toU16(pagesEdit->text()), record.firstPage, record.lastPage);
    gatherOptions();
}

void TavrinWin::chooseInput(const QString& path, bool updateControls)
{
    const std::u16string chosen = toU16(path);
    if (chosen.empty()) {
        lastInputPath.clear();
        return;
    }
    if (chosen == lastInputPath) {
        return;
    }
    lastInputPath = chosen;
    if (previewWin) {
        // The old document's page may not exist in the new one. The render runs from the event
        // loop, once the new document is in place.
        previewWin->showInputPage(1);
    }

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
    documentOpen = chooseInputDocument(record, chosen, *document) == 0;
    // The book the user chose the format of; LRF's path is the one proposed all along.
    if (!record.outputPath.empty() && formatList->currentIndex() > 0) {
        record.outputPath = withExtension(record.outputPath, toU16(chosenExtension()));
    }
    if (documentOpen) {
        inputFolder = QFileInfo(path).absolutePath();
    }
    if (!updateControls) {
        return;
    }
    putIntoList(outputBox, toQString(record.outputPath));
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    titleEdit->setText(toQString(record.title));
    authorEdit->setText(toQString(record.author));
    categoryEdit->setText(toQString(record.category));
    // Without a page count (PostScript) the range is open at its end: "1-", not "1--1".
    pagesEdit->setText(record.lastPage < 0
                           ? QStringLiteral("%1-").arg(record.firstPage)
                           : toQString(formatPageRange(record.firstPage, record.lastPage)));
}

void TavrinWin::fileBoxActivated(QComboBox* box, FileRole role, int index)
{
    QString result = box->itemText(index);
    if (result == browseEntry || result == folderEntry) {
        choosingFile = true;
        const FileRole asked = result == folderEntry ? FileRole::inputFolder : role;
        result = chooseFile(asked, role == FileRole::input ? inputFolder : outputFolder);
        choosingFile = false;
        putIntoList(box, result);
    } else if (result.isEmpty()) {
        return;
    }
    if (role == FileRole::input) {
        chooseInput(result, true);
    } else if (!result.isEmpty()) {
        outputFolder = QFileInfo(result).absolutePath();
        followOutputFormat(result);
    }
}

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

bool TavrinWin::eventFilter(QObject* watched, QEvent* event)
{
    for (const auto& [box, role] :
         {std::pair{inputBox, FileRole::input}, std::pair{outputBox, FileRole::output}}) {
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
                return true;
            }
        }
        break;
    }
    return QDialog::eventFilter(watched, event);
}

void TavrinWin::trimEdited(int position)
{
    const float value = readDecimalEdit(trimEdits[static_cast<std::size_t>(position)]->text());
    const auto at = static_cast<std::size_t>(position);
    if (parityList->currentIndex() == 2) {
        record.trimOdd[at] = value;
    } else {
        record.trimEven[at] = value;
        if (parityList->currentIndex() == 0) {
            record.trimOdd[at] = value;
        }
    }
    if (previewWin) {
        previewWin->redraw();
    }
}

void TavrinWin::parityChanged(int parity)
{
    if (parity == 0) {
        for (std::size_t i = 0; i < trimEdits.size(); ++i) {
            const float value = readDecimalEdit(trimEdits[i]->text());
            record.trimEven[i] = value;
            record.trimOdd[i] = value;
        }
        if (previewWin) {
            previewWin->redraw();
        }
        return;
    }
    const std::array<float, 4>& shown = parity == 1 ? record.trimEven : record.trimOdd;
    for (std::size_t i = 0; i < trimEdits.size(); ++i) {
        // Showing is no edit: reading "%g" back would round the stored value.
        const QSignalBlocker quiet(trimEdits[i]);
        trimEdits[i]->setText(QString::asprintf("%g", static_cast<double>(shown[i])));
    }
}

void TavrinWin::convertClicked()
{
    requestConversion();
}

void TavrinWin::requestConversion()
{
    // A Cancel pressed while nothing ran is not meant for this conversion.
    if (!jobRunning.load()) {
        cancelledJob = -1;
    }
    // Typed paths count as if the boxes had lost the focus, however Convert was pressed.
    commitTypedText(inputBox, FileRole::input);
    commitTypedText(outputBox, FileRole::output);
    const QString output = selectedEntry(outputBox);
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
    prepareForConversion(*request.processor, request.settings);
    worker->post(std::move(request));
    // Only now: a refusal above must not leave the title claiming that something runs.
    setWindowTitle(busyTitle);
}

QWidget* TavrinWin::controlOf(SettingField field) const
{
    switch (field) {
    case SettingField::pageWidth:
        return widthEdit;
    case SettingField::pageHeight:
        return heightEdit;
    case SettingField::joinPadding:
        return paddingEdit;
    case SettingField::overlap:
        return overlapEdit;
    case SettingField::trimEven:
    case SettingField::trimOdd:
        return trimSpins[0];
    case SettingField::thicken:
        return thickenList;
    case SettingField::colorCount:
        return colorsList;
    case SettingField::rotation:
        return rotationList;
    case SettingField::scaleMode:
        return scaleList;
    case SettingField::filterIndex:
        return filterList;
    case SettingField::spreads:
        return spreadsList;
    case SettingField::columnMode:
        return columnsList;
    case SettingField::cutMode:
        return cutList;
    case SettingField::levelsMode:
        return levelsList;
    case SettingField::levelBlack:
        return levelBlackEdit;
    case SettingField::levelWhite:
        return levelWhiteEdit;
    case SettingField::gamma:
        return gammaEdit;
    case SettingField::screenDpi:
        return deviceList;
    case SettingField::workerCount:
        break;
    }
    return nullptr;
}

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

void TavrinWin::startBatch(const QStringList& paths)
{
    gatherOptions();
    if (refuseShownSettings()) {
        return; // every job would be refused alike
    }
    queue->begin();
    queue->setHidden(false);
    clearQueueButton->setHidden(false);
    batchActive = true;
    int queued = 0;
    std::vector<std::u16string> outputs; // of the jobs queued so far
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        const std::u16string input = toU16(path);
        std::u16string output = defaultOutputPath(input);
        if (formatList->currentIndex() > 0) {
            output = withExtension(output, toU16(chosenExtension()));
        }
        const int row = queue->add(path, toQString(output));
        queue->prepare(row); // the messages below are this input's
        // A later job would overwrite the book an earlier one writes: the user meant to keep both.
        if (refuseOutputPath(input, output, outputs) != 0) {
            queue->refuse(row);
            continue;
        }
        // Each file starts afresh, even the one chosen already: its job gets its own output path
        // and book texts and the options as the controls show them now.
        lastInputPath.clear();
        chooseInput(path, false);
        // A file that did not open has had its message; its job could only fail again.
        ConversionRequest request{nullptr, record};
        if (document && documentOpen) {
            request.processor = makeProcessor(request.settings.inputPath, record);
        }
        if (queue->state(row) == ConversionQueue::State::waiting && !request.processor) {
            queue->note(QStringLiteral("Cannot open %1").arg(path));
        }
        if (!request.processor) {
            continue;
        }
        prepareForConversion(*request.processor, request.settings);
        outputs.push_back(request.settings.outputPath);
        worker->post(std::move(request));
        ++queued;
    }
    queue->prepare(-1);
    batchQueued(queued);
    if (queued > 0) {
        setWindowTitle(busyTitle);
    }
    endBatchIfDone();
}

bool TavrinWin::takeBatchMessage(const QString& text)
{
    if (!batchActive.load()) {
        return false;
    }
    if (QThread::currentThread() == thread()) {
        if (queue->note(text)) {
            return true;
        }
        batchActive = queue->active();
        return false;
    }
    // After the job's start notification, which went the same way.
    QMetaObject::invokeMethod(
        this, [this, text] { queue->note(text); }, Qt::QueuedConnection);
    return true;
}

void TavrinWin::endBatchIfDone()
{
    if (!batchActive.load() || queue->active()) {
        return;
    }
    batchActive = false;
    clearQueueButton->setHidden(true);
    setStatus(queue->summary());
    setWindowTitle(appTitle);
}

void TavrinWin::clearQueue()
{
    const std::deque<ConversionRequest> dropped = worker->takeWaiting();
    queue->cancelWaiting();
    endBatchIfDone();
}

void TavrinWin::takeFiles(const QStringList& paths)
{
    if (paths.size() == 1) {
        putIntoList(inputBox, paths.constFirst());
        chooseInput(paths.constFirst(), true);
    } else if (paths.size() > 1) {
        startBatch(paths);
    }
}

void TavrinWin::setFileChooser(FileChooser chooser)
{
    chooseFile = std::move(chooser);
}

void TavrinWin::previewClicked()
{
    if (!document) {
        setStatus(needDocument);
        return;
    }
    // After a batch the current document is the batch's last file, which the Input box and the
    // Pages edit do not show: the record keeps that file's own range then.
    if (toU16(selectedEntry(inputBox)) == document->fileName) {
        parsePageRange(toU16(pagesEdit->text()), record.firstPage, record.lastPage);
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
    const QSize decoration = frameGeometry().size() - geometry().size();
    if (previewPlacement.isEmpty() || !previewWin->restoreGeometry(previewPlacement)) {
        // Over the dialog it would hide the controls whose effect it shows; where it must, it
        // leaves the trims and Convert free.
        const QSize frame = previewWin->size() + decoration;
        const QScreen* screen = this->screen();
        if (screen != nullptr) {
            const auto global = [](const QWidget* widget) {
                return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            };
            QRect trims = global(parityList);
            for (const QAbstractSpinBox* spin : trimSpins) {
                trims = trims.united(global(spin));
            }
            const QRect convert = global(findChild<QWidget*>(controlName(DialogControl::convert)));
            const QRect place =
                previewPlace(frameGeometry(), frame, screen->availableGeometry(), {trims, convert});
            previewWin->move(place.topLeft());
            previewWin->resize(place.size() - decoration);
        }
    } else {
        // A place saved on another screen, or a wider one, is brought back into view.
        std::vector<QRect> screens;
        for (const QScreen* screen : QGuiApplication::screens()) {
            screens.push_back(screen->availableGeometry());
        }
        const QRect saved(previewWin->pos(), previewWin->size() + decoration);
        const QRect shown = ontoScreen(saved, screens);
        if (shown != saved) {
            previewWin->move(shown.topLeft());
            previewWin->resize(shown.size() - decoration);
        }
    }
    previewWin->show();
}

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
    return statusLine->text();
}

void TavrinWin::setStatus(const QString& text)
{
    statusLine->setText(text);
    emit statusShown(text);
}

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

void TavrinWin::jobStarted(const QString& inputPath,
                           const QString& outputPath,
                           std::int32_t firstPage,
                           std::int32_t lastPage)
{
    queue->started(outputPath);
    jobClock.start();
    setStatus(QStringLiteral("Processing %1").arg(inputPath));
    const std::int64_t count = static_cast<std::int64_t>(lastPage) - firstPage + 1;
    if (lastPage < 0 || count <= 0) {
        progressBar->setRange(0, 0); // unknown page count: a busy bar
    } else {
        progressBar->setRange(0, static_cast<int>(std::min<std::int64_t>(count, INT32_MAX)));
    }
    progressBar->setValue(0);
}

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
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    const QString pace = QString::number(rate, 'f', 1);
    const bool counted = lastPage >= 0 && count > 0;
    queue->progressed(
        static_cast<std::int32_t>(done), counted ? static_cast<std::int32_t>(count) : -1, rate);
    if (!counted) {
        // No percentage without a page count; the busy bar stays.
        setStatus(QStringLiteral("Processing %1: %2 pages, %3 pages/s")
                      .arg(inputPath, QString::number(done), pace));
        return;
    }
    const std::int64_t percent = std::min<std::int64_t>(done * 100 / count, 100);
    const auto left = static_cast<std::int64_t>(
        rate > 0 ? static_cast<double>(std::max<std::int64_t>(count - done, 0)) / rate : 0.0);
    setStatus(QStringLiteral("Processing %1: %2/%3 pages, %4%, %5 pages/s, %6:%7 left")
                  .arg(inputPath, QString::number(done), QString::number(count))
                  .arg(percent)
                  .arg(pace)
                  .arg(left / 60)
                  .arg(left % 60, 2, 10, QLatin1Char('0')));
    setWindowTitle(QStringLiteral("%1 - %2% - Processing...").arg(appTitle).arg(percent));
    progressBar->setValue(
        static_cast<int>(std::clamp<std::int64_t>(done, 0, progressBar->maximum())));
}

void TavrinWin::jobFinished(std::int32_t status,
                            const QString& inputPath,
                            const QString& outputPath)
{
    const bool inBatch = queue->finished(outputPath, status);
    progressBar->setRange(0, std::max(progressBar->maximum(), 1));
    if (status == 0) {
        finishedFolder = QFileInfo(outputPath).absolutePath();
        showFolderButton->setEnabled(true);
        // The bar stays full: the book is written.
        progressBar->setValue(progressBar->maximum());
    } else {
        progressBar->setValue(0);
    }
    // Any failure code other than a cancel, an outputter's own included, is an error.
    const QString text = status == 0   ? QStringLiteral("Finished %1!").arg(outputPath)
                         : status == 2 ? QStringLiteral("Aborted processing %1!").arg(inputPath)
                                       : QStringLiteral("Error processing %1!").arg(inputPath);
    setStatus(text);
    setWindowTitle(inBatch && queue->active() ? busyTitle : appTitle);
    if (previewWin) {
        previewWin->conversionEnded();
    }
    if (inBatch) {
        endBatchIfDone();
    }
}

void TavrinWin::batchQueued(int count)
{
    setStatus(count == 1 ? QStringLiteral("Queued 1 file for conversion")
                         : QStringLiteral("Queued %1 files for conversion").arg(count));
    progressBar->setRange(0, std::max(progressBar->maximum(), 1));
    progressBar->setValue(0);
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

RememberedControls TavrinWin::rememberedControls() const
{
    return {
        {QStringLiteral("rotation"), rotationList},
        {QStringLiteral("splitPages"), splitPagesBox},
        {QStringLiteral("columns"), columnsList},
        {QStringLiteral("joinPages"), joinPagesBox},
        {QStringLiteral("width"), widthEdit},
        {QStringLiteral("smartCut"), smartCutBox},
        {QStringLiteral("ghostscript"), ghostscriptBox},
        {QStringLiteral("padding"), paddingEdit},
        {QStringLiteral("height"), heightEdit},
        {QStringLiteral("cropSides"), cropSidesBox},
        {QStringLiteral("noToc"), noTocBox},
        {QStringLiteral("overlap"), overlapEdit},
        {QStringLiteral("thicken"), thickenList},
        {QStringLiteral("colors"), colorsList},
        {QStringLiteral("grayscale"), grayscaleBox},
        {QStringLiteral("filter"), filterList},
        {QStringLiteral("scale"), scaleList},
        {QStringLiteral("stretch"), stretchBox},
        {QStringLiteral("trimParity"), parityList},
        {QStringLiteral("format"), formatList},
        {QStringLiteral("device"), deviceList},
        {QStringLiteral("rightToLeft"), rightToLeftBox},
        {QStringLiteral("bookInformation"), metadataBox},
        {QStringLiteral("spreads"), spreadsList},
        {QStringLiteral("naturalOrder"), naturalOrderBox},
        {QStringLiteral("stripHeaders"), stripHeadersBox},
        {QStringLiteral("cut"), cutList},
        {QStringLiteral("skipBlank"), skipBlankBox},
        {QStringLiteral("levels"), levelsList},
        {QStringLiteral("levelBlack"), levelBlackEdit},
        {QStringLiteral("levelWhite"), levelWhiteEdit},
        {QStringLiteral("gamma"), gammaEdit},
        {QStringLiteral("overlapMarker"), overlapMarkerBox},
        {QStringLiteral("fitWhole"), fitWholeBox},
    };
}

void TavrinWin::saveSettings()
{
    SettingsStore store;
    store.setValue(QStringLiteral("profile"), profileList->currentText());
    store.saveControls(rememberedControls());
    store.saveTrims(QStringLiteral("trimEven"), record.trimEven);
    store.saveTrims(QStringLiteral("trimOdd"), record.trimOdd);
    store.setValue(QStringLiteral("folders/input"), inputFolder);
    store.setValue(QStringLiteral("folders/output"), outputFolder);
    store.setValue(QStringLiteral("windows/dialog"), saveGeometry());
    store.setValue(QStringLiteral("windows/preview"),
                   previewWin ? previewWin->saveGeometry() : previewPlacement);
}

void TavrinWin::restoreSettings()
{
    const SettingsStore store;
    // The profile's name only: its values are among the options, as the user left them.
    store.restoreChoice(QStringLiteral("profile"), profileList);
    store.restoreControls(rememberedControls());
    // Settings from before the Columns list kept the 2 Column box's state.
    if (!store.contains(QStringLiteral("options/columns")) &&
        store.value(QStringLiteral("options/twoColumn")).toBool()) {
        columnsList->setCurrentIndex(columnsTwoRow);
    }
    // Settings from before the device list: the device is the one of the restored size.
    if (!store.contains(QStringLiteral("options/device"))) {
        matchDevice();
    }
    updateFormatNote();
    store.restoreTrims(QStringLiteral("trimEven"), record.trimEven);
    store.restoreTrims(QStringLiteral("trimOdd"), record.trimOdd);
    repairRestoredOptions();
    const std::array<float, 4>& shown =
        parityList->currentIndex() == 2 ? record.trimOdd : record.trimEven;
    for (std::size_t i = 0; i < trimEdits.size(); ++i) {
        const QSignalBlocker quiet(trimEdits[i]); // showing is no edit
        trimEdits[i]->setText(QString::asprintf("%g", static_cast<double>(shown[i])));
    }
    inputFolder = store.value(QStringLiteral("folders/input")).toString();
    outputFolder = store.value(QStringLiteral("folders/output")).toString();
    restoreGeometry(store.value(QStringLiteral("windows/dialog")).toByteArray());
    previewPlacement = store.value(QStringLiteral("windows/preview")).toByteArray();
}

void TavrinWin::repairRestoredOptions()
{
    gatherOptions();
    ConversionSettings fallback = defaultSettings();
    const int row = profileList->currentIndex();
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
            widthEdit->setText(QString::number(record.pageWidth));
            break;
        case SettingField::pageHeight:
            heightEdit->setText(QString::number(record.pageHeight));
            break;
        case SettingField::joinPadding:
            paddingEdit->setText(QString::number(record.joinPadding));
            break;
        case SettingField::overlap:
            overlapEdit->setText(decimal(record.overlap));
            break;
        case SettingField::levelBlack:
        case SettingField::levelWhite:
            levelBlackEdit->setText(QString::number(record.levelBlack));
            levelWhiteEdit->setText(QString::number(record.levelWhite));
            break;
        case SettingField::gamma:
            gammaEdit->setText(decimal(record.gamma));
            break;
        default:
            break; // the trims are shown from the record below
        }
    }
    matchDevice();
    setStatus(QStringLiteral("The saved settings held values out of range, replaced by the "
                             "profile's: %1.")
                  .arg(named.join(QStringLiteral(", "))));
}

void TavrinWin::formatChosen(int index)
{
    if (index < 0) {
        return;
    }
    const QString output = selectedEntry(outputBox);
    if (!output.isEmpty()) {
        putIntoList(outputBox, toQString(withExtension(toU16(output), toU16(chosenExtension()))));
    }
    updateFormatNote();
}

void TavrinWin::followOutputFormat(const QString& path)
{
    const std::u16string chosen = toU16(path);
    for (std::size_t i = 0; i < formatEntries.size(); ++i) {
        const std::u16string_view extension = formatEntries[i].extension;
        if (chosen.size() > extension.size() &&
            toQString(chosen.substr(chosen.size() - extension.size()))
                    .compare(toQString(extension), Qt::CaseInsensitive) == 0) {
            formatList->setCurrentIndex(static_cast<int>(i));
            break;
        }
    }
    updateFormatNote();
}

QString TavrinWin::chosenExtension() const
{
    const int index = std::max(formatList->currentIndex(), 0);
    return toQString(platform::textView(formatEntries[static_cast<std::size_t>(index)].extension));
}

void TavrinWin::updateFormatNote()
{
    const std::int32_t width = readEditInt(toU16(widthEdit->text()));
    const std::int32_t height = readEditInt(toU16(heightEdit->text()));
    // The conversion refuses such a job with the engine's message; this says so beforehand.
    const bool tooLarge =
        formatList->currentIndex() == 0 && (width > maxLrfPageWidth || height > maxLrfPageHeight);
    formatNote->setText(tooLarge ? QStringLiteral("LRF books hold pages of at most %1 x %2 "
                                                  "pixels; %3 x %4 needs CBZ, EPUB or PDF.")
                                       .arg(maxLrfPageWidth)
                                       .arg(maxLrfPageHeight)
                                       .arg(width)
                                       .arg(height)
                                 : QString());
    formatNote->setHidden(!tooLarge);
}

void TavrinWin::deviceChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(devices.size())) {
        return; // Custom keeps the size as it is
    }
    const Device& device = devices[static_cast<std::size_t>(index)];
    if (device.colour && greyColorsIndex < 0) {
        greyColorsIndex = colorsList->currentIndex();
        greyGrayscale = grayscaleBox->isChecked();
    } else if (!device.colour && greyColorsIndex >= 0) {
        // A grey screen after a colour one: the pages go back to what they were before.
        colorsList->setCurrentIndex(greyColorsIndex);
        grayscaleBox->setChecked(greyGrayscale);
        greyColorsIndex = -1;
    }
    gatherOptions();
    ConversionSettings chosen = record;
    applyDevice(chosen, device);
    widthEdit->setText(QString::number(chosen.pageWidth));
    heightEdit->setText(QString::number(chosen.pageHeight));
    grayscaleBox->setChecked(chosen.grayscale);
    const int colors = colorsList->findText(QString::number(chosen.colorCount), Qt::MatchExactly);
    if (colors >= 0) {
        colorsList->setCurrentIndex(colors);
    }
    updateFormatNote();
}

void TavrinWin::matchDevice()
{
    const std::int32_t width = readEditInt(toU16(widthEdit->text()));
    const std::int32_t height = readEditInt(toU16(heightEdit->text()));
    const auto fits = [&](int index) {
        if (index < 0 || index >= static_cast<int>(devices.size())) {
            return false;
        }
        const Device& device = devices[static_cast<std::size_t>(index)];
        return device.width == width && device.height == height;
    };
    if (fits(deviceList->currentIndex())) {
        return;
    }
    int match = deviceList->count() - 1; // Custom
    for (int i = 0; i < static_cast<int>(devices.size()); ++i) {
        if (fits(i)) {
            match = i;
            break;
        }
    }
    deviceList->setCurrentIndex(match);
}

QIcon tavrinIcon()
{
    return QIcon::fromTheme(QStringLiteral("tavrin"), QIcon(QStringLiteral(":/tavrin.svg")));
}
