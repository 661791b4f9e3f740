#include "app/tavrinwin.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolTip>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "app/conversionworker.h"
#include "app/previewwindow.h"
#include "app/qttext.h"
#include "engine/jobstate.h"
#include "output/docoutputter.h"
#include "platform/errorsink.h"
#include "platform/pendingfile.h"
#include "platform/text.h"

namespace {

const QString appTitle = QStringLiteral("Tavrin 0.99");
const QString browseEntry = QStringLiteral("Browse...");
const QString needDocument = QStringLiteral("Need pdf/rar/zip/djvu file!");

// An edit with arrows: the text stays free (a trim may be fractional, and nonsense reads as 0),
// the arrows write whole numbers from 0 to 100. The upper arrow raises the value.
class TrimSpin : public QAbstractSpinBox
{
public:
    explicit TrimSpin(QWidget* parent) : QAbstractSpinBox(parent)
    {
        setAccelerated(false);
        setButtonSymbols(QAbstractSpinBox::UpDownArrows);
        setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
    }

    QLineEdit* edit() const { return lineEdit(); }

    void stepBy(int steps) override
    {
        const float current = readDecimalEdit(lineEdit()->text());
        const long whole = std::lround(std::trunc(current)) + steps;
        lineEdit()->setText(QString::number(std::clamp(whole, 0L, 100L)));
    }

    QValidator::State validate(QString& /*input*/, int& /*pos*/) const override
    {
        return QValidator::Acceptable;
    }

    QSize sizeHint() const override
    {
        QSize size = QAbstractSpinBox::sizeHint();
        size.setWidth(
            std::max(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 28));
        return size;
    }

protected:
    StepEnabled stepEnabled() const override
    {
        const float current = readDecimalEdit(lineEdit()->text());
        StepEnabled enabled = StepNone;
        if (current < 100.0f) {
            enabled |= StepUpEnabled;
        }
        if (current > 0.0f) {
            enabled |= StepDownEnabled;
        }
        return enabled;
    }
};

template <typename Widget>
Widget* named(Widget* widget, int id)
{
    widget->setObjectName(QStringLiteral("control%1").arg(id));
    return widget;
}

// A tooltip keeps its line breaks; one wider than 300 pixels is wrapped at that width, which only
// rich text does.
QString tooltipText(const QString& text)
{
    const QFontMetrics metrics(QToolTip::font());
    int widest = 0;
    for (const QString& line : text.split(u'\n')) {
        widest = std::max(widest, metrics.horizontalAdvance(line));
    }
    if (widest <= 300) {
        return text;
    }
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<table width=\"300\"><tr><td>%1</td></tr></table>").arg(html);
}

QString selectedEntry(const QComboBox* box)
{
    const int index = box->currentIndex();
    const QString text = index < 0 ? QString() : box->itemText(index);
    return text == browseEntry ? QString() : text;
}

// An empty text clears the selection; otherwise the entry with exactly this text is selected, or
// the text is inserted first and selected. Case counts: on this file system two paths that differ
// only in case are two files.
void putIntoList(QComboBox* box, const QString& text)
{
    if (text.isEmpty()) {
        box->setCurrentIndex(-1);
        return;
    }
    int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        box->insertItem(0, text);
        index = 0;
    }
    box->setCurrentIndex(index);
}

template <std::size_t n>
void fillList(QComboBox* box, const std::array<const char16_t*, n>& entries)
{
    for (const char16_t* entry : entries) {
        box->addItem(toQString(platform::textView(entry)));
    }
}

QString defaultChooser(QWidget* owner, FileRole role)
{
    if (role == FileRole::input) {
        return QFileDialog::getOpenFileName(
            owner,
            QString(),
            QString(),
            QStringLiteral("Files (*.pdf *.djv *.djvu *.ps *.cbz *.cbr *.rar *.zip);;"
                           "All Files (*)"));
    }
    // A save chooser: the output usually does not exist yet.
    QFileDialog chooser(owner);
    chooser.setAcceptMode(QFileDialog::AcceptSave);
    chooser.setNameFilters(
        {QStringLiteral("Files (*.lrf)"), QStringLiteral("Files (*.cbz *.zip)")});
    chooser.setDefaultSuffix(QStringLiteral("lrf"));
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
    chooseFile = [this](FileRole role) { return defaultChooser(this, role); };
    buildControls();

    setWindowTitle(appTitle);
    // Notifications may arrive after the job released its context: each carries copies.
    worker = std::make_unique<ConversionWorker>(
        [this](const ConversionSettings& settings) {
            const QString path = toQString(settings.inputPath);
            const std::int32_t first = settings.firstPage;
            const std::int32_t last = settings.lastPage;
            QMetaObject::invokeMethod(
                this,
                [this, path, first, last] { jobStarted(path, first, last); },
                Qt::QueuedConnection);
        },
        [this](std::int32_t status, const ConversionSettings& settings) {
            const QString path = toQString(settings.inputPath);
            QMetaObject::invokeMethod(
                this, [this, status, path] { jobFinished(status, path); }, Qt::QueuedConnection);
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
            return cancelRequested.load() ? 2 : 0;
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
    applyProfileRow(0);
}

TavrinWin::~TavrinWin()
{
    // The running job ends at once; queued ones at their first output page.
    cancelRequested = true;
    cancelRunningJob();
    delete previewWin.data();
    worker.reset();
}

void TavrinWin::buildControls()
{
    auto* top = new QVBoxLayout(this);
    top->setSizeConstraint(QLayout::SetFixedSize);

    const auto label = [this](const char* text) {
        return new QLabel(QString::fromUtf8(text), this);
    };
    const auto lineEdit = [this](int id, int width) {
        auto* edit = named(new QLineEdit(this), id);
        edit->setFixedWidth(width);
        return edit;
    };
    const auto checkBox = [this](int id, const char* text) {
        return named(new QCheckBox(QString::fromUtf8(text), this), id);
    };
    const auto list = [this](int id) { return named(new QComboBox(this), id); };

    // Input and Output: the files, the book texts, the range and the trims.
    auto* files = new QGroupBox(QStringLiteral("Input and Output"), this);
    auto* fileGrid = new QGridLayout(files);
    const auto fileBox = [&](int id) {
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
    inputBox = fileBox(1005);
    outputBox = fileBox(1006);
    auto* viewInput = named(new QPushButton(QStringLiteral("View"), files), 1030);
    auto* viewOutput = named(new QPushButton(QStringLiteral("View"), files), 1031);
    fileGrid->addWidget(label("Input"), 0, 0);
    fileGrid->addWidget(inputBox, 0, 1, 1, 8);
    fileGrid->addWidget(viewInput, 0, 9);
    fileGrid->addWidget(label("Output"), 1, 0);
    fileGrid->addWidget(outputBox, 1, 1, 1, 8);
    fileGrid->addWidget(viewOutput, 1, 9);

    titleEdit = named(new QLineEdit(files), 1007);
    authorEdit = named(new QLineEdit(files), 1008);
    fileGrid->addWidget(label("Title"), 2, 0);
    fileGrid->addWidget(titleEdit, 2, 1, 1, 4);
    fileGrid->addWidget(label("Author"), 2, 5);
    fileGrid->addWidget(authorEdit, 2, 6, 1, 4);

    pagesEdit = named(new QLineEdit(files), 1018);
    publisherEdit = named(new QLineEdit(files), 1028);
    categoryEdit = named(new QLineEdit(files), 1010);
    fileGrid->addWidget(label("Pages"), 3, 0);
    fileGrid->addWidget(pagesEdit, 3, 1);
    fileGrid->addWidget(label("Publisher"), 3, 2);
    fileGrid->addWidget(publisherEdit, 3, 3, 1, 3);
    fileGrid->addWidget(label("Category"), 3, 6);
    fileGrid->addWidget(categoryEdit, 3, 7, 1, 3);

    parityList = list(1045);
    fileGrid->addWidget(label("Trim%"), 4, 0);
    fileGrid->addWidget(parityList, 4, 1);
    const char* trimLabels[] = {"L", "R", "T", "B"};
    for (int i = 0; i < 4; ++i) {
        auto* spin = named(new TrimSpin(files), 1041 + i);
        trimEdits[i] = named(spin->edit(), 1035 + i);
        auto* trimLabel = label(trimLabels[i]);
        trimLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        fileGrid->addWidget(trimLabel, 4, 2 + 2 * i);
        fileGrid->addWidget(spin, 4, 3 + 2 * i);
        connect(trimEdits[i], &QLineEdit::textChanged, this, [this, i] { trimEdited(i); });
    }
    top->addWidget(files);

    // Options: the page reshaping.
    auto* options = new QGroupBox(QStringLiteral("Options"), this);
    auto* grid = new QGridLayout(options);
    rotationList = list(1016);
    splitPagesBox = checkBox(1021, "Split Pages");
    twoColumnBox = checkBox(1025, "2 Column");
    joinPagesBox = checkBox(1019, "Join pages");
    grid->addWidget(label("Rotation"), 0, 0);
    grid->addWidget(rotationList, 0, 1);
    grid->addWidget(splitPagesBox, 0, 2);
    grid->addWidget(twoColumnBox, 0, 3);
    grid->addWidget(joinPagesBox, 0, 4, 1, 2);

    widthEdit = lineEdit(1017, 50);
    smartCutBox = checkBox(1020, "Smart Cut");
    ghostscriptBox = checkBox(1022, "Ghostscript");
    paddingEdit = lineEdit(1013, 50);
    grid->addWidget(label("Width"), 1, 0);
    grid->addWidget(widthEdit, 1, 1);
    grid->addWidget(smartCutBox, 1, 2);
    grid->addWidget(ghostscriptBox, 1, 3);
    grid->addWidget(label("Padding"), 1, 4);
    grid->addWidget(paddingEdit, 1, 5);

    heightEdit = lineEdit(1034, 50);
    cropSidesBox = checkBox(1015, "Crop Sides");
    noTocBox = checkBox(1032, "No TOC");
    overlapEdit = lineEdit(1012, 50);
    grid->addWidget(label("Height"), 2, 0);
    grid->addWidget(heightEdit, 2, 1);
    grid->addWidget(cropSidesBox, 2, 2);
    grid->addWidget(noTocBox, 2, 3);
    grid->addWidget(label("Overlap%"), 2, 4);
    grid->addWidget(overlapEdit, 2, 5);

    thickenList = list(1011);
    colorsList = list(1014);
    grayscaleBox = checkBox(1040, "Grayscale");
    filterList = list(1002);
    auto* colors = new QHBoxLayout;
    colors->addWidget(label("Colors"));
    colors->addWidget(colorsList);
    colors->addStretch(1);
    grid->addWidget(label("Thicken"), 3, 0);
    grid->addWidget(thickenList, 3, 1);
    grid->addLayout(colors, 3, 2);
    grid->addWidget(grayscaleBox, 3, 3);
    grid->addWidget(label("Filter"), 3, 4);
    grid->addWidget(filterList, 3, 5);

    scaleList = list(1039);
    stretchBox = checkBox(1046, "Stretch");
    profileList = list(1001);
    grid->addWidget(label("Scale"), 4, 0);
    grid->addWidget(scaleList, 4, 1, 1, 2);
    grid->addWidget(stretchBox, 4, 3);
    grid->addWidget(label("Profile"), 4, 4);
    grid->addWidget(profileList, 4, 5);
    top->addWidget(options);

    // The short lists keep the width of their entries; the grids stretch their last column.
    for (QComboBox* box : {parityList, rotationList, thickenList, colorsList}) {
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    pagesEdit->setFixedWidth(90);
    fileGrid->setColumnStretch(9, 1);
    grid->setColumnStretch(5, 1);

    statusLine = named(new QLabel(this), 1033);
    // A long path must not widen the fixed-size window; the line is clipped instead.
    statusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusLine->setMinimumHeight(statusLine->fontMetrics().height());
    progressBar = named(new QProgressBar(this), 1029);
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    top->addWidget(statusLine);
    top->addWidget(progressBar);

    auto* buttons = new QHBoxLayout;
    auto* preview = named(new QPushButton(QStringLiteral("Preview"), this), 1027);
    auto* convert = named(new QPushButton(QStringLiteral("Convert"), this), 1023);
    auto* cancel = named(new QPushButton(QStringLiteral("Cancel"), this), 1024);
    auto* about = named(new QPushButton(QStringLiteral("About"), this), 1026);
    for (QPushButton* button : {preview, convert, cancel, about}) {
        // Enter in an edit field must not start anything.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    top->addLayout(buttons);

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
    connect(preview, &QPushButton::clicked, this, &TavrinWin::previewClicked);
    connect(convert, &QPushButton::clicked, this, &TavrinWin::convertClicked);
    connect(cancel, &QPushButton::clicked, this, [this] {
        cancelRequested = true;
        cancelRunningJob(); // reaches a renderer inside a long page at once
    });
    connect(about, &QPushButton::clicked, this, &TavrinWin::aboutClicked);
}

void TavrinWin::attachTooltips()
{
    const std::pair<QWidget*, const char*> tips[] = {
        {overlapEdit,
         "Percentage of page that is displayed from one page to another when images are split "
         "across pages"},
        {ghostscriptBox, "Check this to use Ghostscript to process pdf files"},
        {noTocBox,
         "Check this to not generate a Table of Contents. Otherwise a TOC is generated for pdf "
         "files that have them"},
        {paddingEdit, "Number of pixels to pad when joining images on a page"},
        {joinPagesBox,
         "Joins multiple images on a single page padding them by the specified number of pixels"},
        {smartCutBox,
         "Gets rid of annoying splits at edge of a page. The nearest all whitespace line is found "
         "and the image is cut there"},
        {splitPagesBox, "Cuts images up if necessary across multiple pages"},
        {cropSidesBox, "Trims whitespace area at the sides"},
        {twoColumnBox,
         "The documents is split into two colums and each column is processed independently"},
        {stretchBox,
         "Stretches the final image to fill the page. This is done at the end (after "
         "concatenating images onto a page)"},
        {grayscaleBox,
         "Convert to grayscale using the specified number of colors. Otherwise uses rgb colors"},
        {widthEdit,
         "Width of the output pages generated. Do not change this from the default for "
         "generating lrf files"},
        {heightEdit,
         "Height of the output pages generated. Do not change this from the default for "
         "generating lrf files"},
        {thickenList, "Thickens edges (using erosion filter) and improves the visibility of lines"},
        {colorsList,
         "Number of colors to palettize the output image to. Uses the grayscale setting to "
         "convert image to grayscale first if needed"},
        {scaleList,
         "Specifies how to fit the original image to the screen (portrait or landscape).\n'Fit "
         "width' fits the image to the width of the screen. \n'Fit to Height' fits the image to "
         "the height of the screen. If the resulting width is too large the image is "
         "squashed\n'Fit to Page' fits the image to the screen considering both width and "
         "height\n"},
        {rotationList,
         "Rotates the final page by the specified amount (using the page width and height as "
         "reference). Use -90 for landscape and 90 for inverted landscape"},
        {filterList,
         "Specifies the resizing filter to use. Reasonable values are lanczos, catrom and "
         "mitchell"},
        {inputBox,
         "Tavrin supports pdf, cbr, rar, cbz, zip, djvu, djv files and uses the file extension "
         "to process it accordingly"},
        {outputBox, "Tavrin supports lrf, cbz and zip output"},
        {pagesEdit, "Specifies the range of pages 'firstpage-lastpage' to process. "},
        {profileList,
         "Presets of the options. 'paper' reads two-column papers column by column where a page "
         "has a gutter, leaves out running heads, page numbers and blank screens and cuts "
         "between lines; 'book' does the same in one column; 'slides' puts every page whole on "
         "one screen, turned when that shows it larger; 'scan' makes the paper of scans white "
         "and leaves out blank screens"},
    };
    for (const auto& [control, tip] : tips) {
        control->setToolTip(tooltipText(QString::fromUtf8(tip)));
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
    for (const char* name : filterChoices) {
        filterList->addItem(QString::fromUtf8(name));
    }
    for (const Profile& profile : profiles) {
        profileList->addItem(toQString(platform::textView(profile.name)));
    }
    for (QComboBox* box : {inputBox, outputBox}) {
        box->addItem(browseEntry);
        box->setCurrentIndex(-1);
    }
}

void TavrinWin::applyProfileRow(int row)
{
    if (row < 0 || row >= static_cast<int>(profiles.size())) {
        return;
    }
    const Profile& profile = profiles[static_cast<std::size_t>(row)];
    thickenList->setCurrentIndex(profile.thickenIndex);
    colorsList->setCurrentIndex(profile.colorIndex);
    rotationList->setCurrentIndex(profile.rotationIndex);
    scaleList->setCurrentIndex(profile.scaleIndex);
    joinPagesBox->setChecked(profile.joinPages != 0);
    smartCutBox->setChecked(profile.smartCut != 0);
    splitPagesBox->setChecked(profile.splitPages != 0);
    cropSidesBox->setChecked(profile.cropSides != 0);
    twoColumnBox->setChecked(profile.twoColumn != 0);
    grayscaleBox->setChecked(profile.grayscale);
    stretchBox->setChecked(profile.stretch);
    overlapEdit->setText(toQString(platform::textView(profile.overlap)));
    widthEdit->setText(toQString(platform::textView(profile.width)));
    heightEdit->setText(toQString(platform::textView(profile.height)));
    applyReadingOptions(record, profile);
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
    record.twoColumn = flag(twoColumnBox);
    record.useGhostscript = flag(ghostscriptBox);
    record.noToc = flag(noTocBox);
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
        previewWin->renderAgain(); // from the event loop, once the new document is in place
    }

    document.reset();
    documentOpen = false;
    gatherOptions(); // Ghostscript and No TOC choose and shape the processor
    document = makeProcessor(chosen, record);
    if (!document) {
        return;
    }
    documentOpen = chooseInputDocument(record, chosen, *document) == 0;
    previewInputPage = 1;
    if (!updateControls) {
        return;
    }
    putIntoList(outputBox, toQString(record.outputPath));
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    titleEdit->setText(toQString(record.title));
    authorEdit->setText(toQString(record.author));
    categoryEdit->setText(toQString(record.category));
    pagesEdit->setText(toQString(formatPageRange(record.firstPage, record.lastPage)));
}

void TavrinWin::fileBoxActivated(QComboBox* box, FileRole role, int index)
{
    QString result = box->itemText(index);
    if (result == browseEntry) {
        choosingFile = true;
        result = chooseFile(role);
        choosingFile = false;
        putIntoList(box, result);
    } else if (result.isEmpty()) {
        return;
    }
    if (role == FileRole::input) {
        chooseInput(result, true);
    }
}

void TavrinWin::commitTypedText(QComboBox* box, FileRole role)
{
    if (choosingFile) {
        return;
    }
    const QString typed = box->currentText();
    if (typed == browseEntry) {
        return;
    }
    // The commit may show an error box, which takes the focus once more.
    choosingFile = true;
    putIntoList(box, typed);
    if (role == FileRole::input) {
        chooseInput(typed, true);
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
    setWindowTitle(appTitle + QStringLiteral(" - Processing..."));
    requestConversion();
}

void TavrinWin::requestConversion()
{
    cancelRequested = false;
    // Typed paths count as if the boxes had lost the focus, however Convert was pressed.
    commitTypedText(inputBox, FileRole::input);
    commitTypedText(outputBox, FileRole::output);
    const QString output = selectedEntry(outputBox);
    // Nothing is queued below: the title must not go on claiming that something runs.
    const auto nothingQueued = [this] { setWindowTitle(appTitle); };
    gatherAll();
    std::unique_ptr<DocProcessor> processor = makeProcessor(record.inputPath, record);
    if (!processor) {
        setStatus(needDocument);
        nothingQueued();
        return;
    }
    // A job without a known output extension would finish without writing anything.
    if (output.isEmpty()) {
        reportError(u"No output file is chosen.\n");
        nothingQueued();
        return;
    }
    if (refuseUnknownOutputFormat(record.outputPath) != 0) {
        nothingQueued();
        return;
    }
    // Writing a conversion over its own document would destroy the document.
    if (platform::samePlace(platform::toUtf8(record.outputPath),
                            platform::toUtf8(record.inputPath))) {
        reportError(u"Not converting %s: its output %s is the input itself.",
                    record.inputPath.c_str(),
                    record.outputPath.c_str());
        nothingQueued();
        return;
    }
    ConversionRequest request{std::move(processor), record};
    prepareForConversion(*request.processor, request.settings);
    worker->post(std::move(request));
}

void TavrinWin::startBatch(const QStringList& paths)
{
    int queued = 0;
    std::vector<std::u16string> outputs; // of the jobs queued so far
    for (const QString& path : paths) {
        if (path.isEmpty()) {
            continue;
        }
        // A later job would overwrite the book an earlier one writes: the user meant to keep both.
        const std::u16string input = toU16(path);
        const std::u16string output = defaultOutputPath(input);
        if (std::any_of(outputs.begin(), outputs.end(), [&](const std::u16string& earlier) {
                return platform::samePlace(platform::toUtf8(output), platform::toUtf8(earlier));
            })) {
            reportError(u"Not converting %s: it would overwrite %s, the output of an earlier file "
                        u"in this batch.",
                        input.c_str(),
                        output.c_str());
            continue;
        }
        // Each file starts afresh, even the one chosen already: its job gets its own output path
        // and book texts and the options as the controls show them now.
        lastInputPath.clear();
        chooseInput(path, false);
        // A file that did not open has had its message; its job could only fail again.
        if (!document || !documentOpen) {
            continue;
        }
        ConversionRequest request{nullptr, record};
        request.processor = makeProcessor(request.settings.inputPath, record);
        if (!request.processor) {
            continue;
        }
        prepareForConversion(*request.processor, request.settings);
        outputs.push_back(request.settings.outputPath);
        worker->post(std::move(request));
        ++queued;
    }
    setWindowTitle(appTitle + QStringLiteral(" - Batch Processing..."));
    batchQueued(queued);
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
    parsePageRange(toU16(pagesEdit->text()), record.firstPage, record.lastPage);
    // The output preview's job checks this path, as a conversion does.
    record.inputPath = toU16(selectedEntry(inputBox));
    setStatus(QStringLiteral("Previewing file"));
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
    previewWin = new PreviewWindow(std::move(links));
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
        QStringLiteral("A program to generate lrf files for the Sony Reader\n\t--Orlem"));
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

void TavrinWin::jobStarted(const QString& inputPath, std::int32_t firstPage, std::int32_t lastPage)
{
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
    if (lastPage < 0 || count <= 0) {
        // No percentage without a page count; the busy bar stays. The finish step's page carries
        // the range's last page, -1 here, and adds nothing to show.
        if (sourcePage < firstPage) {
            return;
        }
        setStatus(
            QStringLiteral("Processing %1, page %2").arg(inputPath, QString::number(sourcePage)));
        return;
    }
    const std::int64_t percent = done * 100 / count;
    setStatus(QStringLiteral("Processing %1, %2%").arg(inputPath, QString::number(percent)));
    progressBar->setValue(
        static_cast<int>(std::clamp<std::int64_t>(done, 0, progressBar->maximum())));
}

void TavrinWin::jobFinished(std::int32_t status, const QString& inputPath)
{
    // Any failure code other than a cancel, an outputter's own included, is an error.
    const QString text = status == 0   ? QStringLiteral("Finished %1!")
                         : status == 2 ? QStringLiteral("Aborted processing %1!")
                                       : QStringLiteral("Error processing %1!");
    setStatus(text.arg(inputPath));
    progressBar->setRange(0, std::max(progressBar->maximum(), 1));
    progressBar->setValue(0);
    setWindowTitle(appTitle);
    if (previewWin) {
        previewWin->conversionEnded();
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
