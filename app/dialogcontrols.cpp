/*
 * Creates the main dialog's widgets, arranges them in group boxes, grids and rows, and wires the
 * few that enable or disable others. build() has to come first, because the other methods use the
 * member pointers it sets. attachTooltips() then adds the help texts, fillLists() the entries of
 * the lists, and rememberedControls() pairs widgets with text keys. The dialog owns the widgets
 * through Qt's parent links, so the members only point at them.
 */
#include "app/dialogcontrols.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <iterator>

#include "app/controlids.h"
#include "app/conversionqueue.h"
#include "app/optioncontrols.h"
#include "app/qttext.h"
#include "engine/ocr.h"
#include "settings/devices.h"
#include "settings/optiontexts.h"

namespace {

// Returns the widget with its own type, so that creating, naming and storing it fit in one
// expression. DialogControl::width, for example, gives the object name "control1017".
template <typename Widget>
Widget* named(Widget* widget, DialogControl id)
{
    widget->setObjectName(controlName(id));
    return widget;
}

} // namespace

// Works on a dialog that has no layout yet, since a widget can hold only one. The filter is
// installed on the two file boxes and their inner edits and has to be a living object at that
// time.
void DialogControls::build(QDialog* owner, QObject* filter)
{
    auto* top = new QVBoxLayout(owner);
    // Ties the dialog to the size its layout asks for, so the user cannot resize it and a wider or
    // taller hint of some widget resizes the whole window. Many fixed widths and size policies
    // below exist to keep that hint steady.
    top->setSizeConstraint(QLayout::SetFixedSize);

    // A label's mnemonic moves the focus to the control it names.
    // A label's mnemonic moves the focus to the control it names, and its words name the
    // control for a screen reader, which would otherwise read a list by its value.
    const auto label = [owner](const char* text, QWidget* buddy) {
        // The dialog is the parent only at first: adding the label to a group box's grid moves it
        // to that group box. The same holds for the widgets made by the helpers below.
        auto* made = new QLabel(QString::fromUtf8(text), owner);
        made->setBuddy(buddy);
        // A name set earlier is kept, which the trim fields rely on. Otherwise the label's words
        // are used without the mnemonic mark, so "Categor&y" names its edit "Category".
        if (buddy->accessibleName().isEmpty()) {
            buddy->setAccessibleName(QString::fromUtf8(text).remove(u'&'));
        }
        return made;
    };
    const auto lineEdit = [owner](DialogControl id, int width) {
        auto* edit = named(new QLineEdit(owner), id);
        edit->setFixedWidth(width);
        return edit;
    };
    const auto checkBox = [owner](DialogControl id, const char* text) {
        return named(new QCheckBox(QString::fromUtf8(text), owner), id);
    };
    // The lists stay empty here; fillLists() adds their entries later.
    const auto list = [owner](DialogControl id) { return named(new QComboBox(owner), id); };

    // Input and Output: the files, the book texts, the range and the trims.
    auto* files = new QGroupBox(QStringLiteral("Input and Output"), owner);
    auto* fileGrid = new QGridLayout(files);
    const auto fileBox = [&](DialogControl id) {
        auto* box = named(new QComboBox(files), id);
        box->setEditable(true);
        // Without this, pressing Enter would add the typed path to the list, among the entries
        // that fillLists() puts there.
        box->setInsertPolicy(QComboBox::NoInsert);
        // An editable combo box completes from its own entries by default, which would turn a
        // typed path into one of the listed entries.
        box->setCompleter(nullptr);
        // The width follows the 36 characters set next and not the longest entry, so a long path
        // in the list does not widen the window.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(36);
        // Events that reach the inner edit, such as keys typed there, do not pass through the box
        // first, so the filter has to sit on both objects.
        box->installEventFilter(filter);
        box->lineEdit()->installEventFilter(filter);
        return box;
    };
    inputBox = fileBox(DialogControl::input);
    outputBox = fileBox(DialogControl::output);
    viewInput = named(new QPushButton(QStringLiteral("View"), files), DialogControl::viewInput);
    viewOutput = named(new QPushButton(QStringLiteral("View"), files), DialogControl::viewOutput);
    // The grid has ten columns: the label in 0, the box over 1 to 8 and the View button in 9. The
    // rows below divide the same ten columns, so a change of a span here has to fit them too.
    fileGrid->addWidget(label("&Input", inputBox), 0, 0);
    fileGrid->addWidget(inputBox, 0, 1, 1, 8);
    fileGrid->addWidget(viewInput, 0, 9);
    fileGrid->addWidget(label("&Output", outputBox), 1, 0);
    fileGrid->addWidget(outputBox, 1, 1, 1, 8);
    fileGrid->addWidget(viewOutput, 1, 9);
    // label() named the combo box, but the edit inside is the object that takes the typing and is
    // read on its own.
    inputBox->lineEdit()->setAccessibleName(QStringLiteral("Input"));
    outputBox->lineEdit()->setAccessibleName(QStringLiteral("Output"));
    // Both buttons show the same word, so a screen reader needs a name that says which file each
    // one opens.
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
    // A mnemonic letter should serve one control in the whole dialog, as Alt with a shared letter
    // would only move between its owners. P belongs to Pages, so Publisher takes U and Category
    // takes Y; in the button row Convert has C and Cancel has L.
    fileGrid->addWidget(label("P&ublisher", publisherEdit), 3, 2);
    fileGrid->addWidget(publisherEdit, 3, 3, 1, 3);
    fileGrid->addWidget(label("Categor&y", categoryEdit), 3, 6);
    fileGrid->addWidget(categoryEdit, 3, 7, 1, 3);

    parityList = list(DialogControl::parity);
    fileGrid->addWidget(label("Tri&m%", parityList), 4, 0);
    fileGrid->addWidget(parityList, 4, 1);
    // Both arrays follow the order left, right, top, bottom, which is also the order of the ids
    // and of trimSpins and trimEdits. Reordering one of them alone would put a value on the wrong
    // side of the page.
    const char* trimLabels[] = {"L", "R", "T", "B"};
    const char* trimNames[] = {"Trim left", "Trim right", "Trim top", "Trim bottom"};
    for (int i = 0; i < 4; ++i) {
        // The id is counted up from the first of its group, so the four enumerators have to stay
        // consecutive. For i = 2 this gives 1041 + 2 = 1043, trimTopArrows, and below 1035 + 2 =
        // 1037, trimTop.
        auto* spin =
            named(new TrimSpin(files),
                  static_cast<DialogControl>(static_cast<int>(DialogControl::trimLeftArrows) + i));
        trimSpins[static_cast<std::size_t>(i)] = spin;
        // All four alike: the last column of the grid stretches, not its field.
        spin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        trimEdits[static_cast<std::size_t>(i)] =
            named(spin->edit(),
                  static_cast<DialogControl>(static_cast<int>(DialogControl::trimLeft) + i));
        // Set before label() is called, which would otherwise name the field with the single
        // letter of its label.
        spin->setAccessibleName(QString::fromUtf8(trimNames[i]));
        spin->edit()->setAccessibleName(QString::fromUtf8(trimNames[i]));
        auto* trimLabel = label(trimLabels[i], spin);
        trimLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Label and field take two columns per side, starting at 2: left uses 2 and 3, and bottom,
        // with i = 3, uses 8 and 9, the last column of the grid.
        fileGrid->addWidget(trimLabel, 4, 2 + 2 * i);
        fileGrid->addWidget(spin, 4, 3 + 2 * i);
    }
    top->addWidget(files);

    // Options: the page reshaping.
    auto* options = new QGroupBox(QStringLiteral("Options"), owner);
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
    // Column 2 holds single check boxes in the rows above, so the label and its list share that
    // one cell through a row of their own. The stretch at its end keeps the two together at the
    // left.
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
    reset = named(new QPushButton(QStringLiteral("Reset"), owner), DialogControl::resetProfile);
    reset->setToolTip(QStringLiteral("Sets the options of the chosen profile again"));
    auto* profileRow = new QHBoxLayout;
    // The factor 1 gives the spare width to the list, while Reset keeps the width of its text.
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
    // Room for about 20 characters, whatever the names of the devices are.
    deviceList->setMinimumContentsLength(20);
    rightToLeftBox = checkBox(DialogControl::rightToLeft, "Right to left");
    metadataBox = checkBox(DialogControl::bookInformation, "Book information");
    // A row layout of its own, laid over all six columns, so that these items need not line up
    // with the grid above and do not widen its columns.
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
    formatNote = named(new QLabel(owner), DialogControl::formatNote);
    formatNote->setWordWrap(true);
    // Its room is kept, so that the fixed-size window does not grow when it shows.
    formatNote->setFixedHeight(formatNote->fontMetrics().lineSpacing() + 4);
    // sizePolicy() returns a copy, so the changed policy takes effect only when it is set back.
    // Without the retained size, hiding the note would give its room away and the window would
    // change its height with each show and hide.
    QSizePolicy keepRoom = formatNote->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    formatNote->setSizePolicy(keepRoom);
    formatNote->setHidden(true);
    grid->addWidget(formatNote, 6, 0, 1, 6);
    top->addWidget(options);

    // Comics, and the reshaping that makes pages read well: beside each other, so that the
    // dialog stays short enough for a 768-pixel screen.
    auto* comics = new QGroupBox(QStringLiteral("Comics"), owner);
    auto* comicsGrid = new QGridLayout(comics);
    spreadsList = list(DialogControl::spreads);
    naturalOrderBox = checkBox(DialogControl::naturalOrder, "Natural order");
    comicsGrid->addWidget(label("Spreads", spreadsList), 0, 0);
    comicsGrid->addWidget(spreadsList, 0, 1);
    comicsGrid->addWidget(naturalOrderBox, 1, 0, 1, 2);
    // Row 2 holds no widget. It takes the spare height, so that the two rows above stay at the top
    // when the Reading box beside them is taller.
    comicsGrid->setRowStretch(2, 1);
    auto* reading = new QGroupBox(QStringLiteral("Reading"), owner);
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
    reflowBox = checkBox(DialogControl::reflow, "Reflow");
    textSizeEdit = lineEdit(DialogControl::textSize, 40);
    alignList = list(DialogControl::align);
    readingGrid->addWidget(reflowBox, 3, 0, 1, 2);
    readingGrid->addWidget(label("Text size", textSizeEdit), 3, 2);
    readingGrid->addWidget(textSizeEdit, 3, 3);
    readingGrid->addWidget(label("Align", alignList), 3, 4);
    readingGrid->addWidget(alignList, 3, 5);
    textLayerBox = checkBox(DialogControl::textLayer, "Text layer");
    ocrBox = checkBox(DialogControl::ocr, "OCR");
    // Takes the default from a fresh ConversionSettings, so that the dialog and the settings agree
    // on it. The other check boxes start unchecked here.
    textLayerBox->setChecked(ConversionSettings{}.textLayer);
    readingGrid->addWidget(textLayerBox, 4, 0, 1, 2);
    readingGrid->addWidget(ocrBox, 4, 2, 1, 2);
    ocrLanguageList = list(DialogControl::ocrLanguage);
    // Text that is not in the list can be typed too, and the next two calls keep it from being
    // added to the list or completed from it.
    ocrLanguageList->setEditable(true);
    ocrLanguageList->setInsertPolicy(QComboBox::NoInsert);
    ocrLanguageList->setCompleter(nullptr);
    readingGrid->addWidget(label("OCR language", ocrLanguageList), 4, 4);
    readingGrid->addWidget(ocrLanguageList, 4, 5);
    // The edit inside is a control of its own for a screen reader.
    ocrLanguageList->lineEdit()->setAccessibleName(QStringLiteral("OCR language"));
    // Column 6 holds no widget and takes the spare width, so that the fields stay close to their
    // labels.
    readingGrid->setColumnStretch(6, 1);
    auto* shaping = new QHBoxLayout;
    shaping->addWidget(comics);
    // Reading gets the spare width of the row; Comics keeps what its contents need.
    shaping->addWidget(reading, 1);
    top->addLayout(shaping);
    // Black and White count only for manual levels.
    QObject::connect(levelsList, &QComboBox::currentIndexChanged, owner, [this](int index) {
        // levelsFixed is compared with the list's index, so the order of the entries in
        // levelEntries has to agree with it. Index -1, no choice, disables both edits. The lambda
        // uses this object, which therefore has to live as long as the list can change.
        levelBlackEdit->setEnabled(index == static_cast<int>(levelsFixed));
        levelWhiteEdit->setEnabled(index == static_cast<int>(levelsFixed));
    });
    // The text's size and line ends count only for reflowed text.
    QObject::connect(reflowBox, &QCheckBox::toggled, owner, [this](bool on) {
        textSizeEdit->setEnabled(on);
        alignList->setEnabled(on);
    });
    // The box starts unchecked, and toggled is sent only on a change, so the matching first state
    // has to be set by hand. The OCR language below needs the same.
    textSizeEdit->setEnabled(false);
    alignList->setEnabled(false);
    QObject::connect(ocrBox, &QCheckBox::toggled, ocrLanguageList, &QWidget::setEnabled);
    ocrLanguageList->setEnabled(false);

    // The short lists keep the width of their entries; the grids stretch their last column.
    for (QComboBox* box : {parityList,
                           rotationList,
                           thickenList,
                           colorsList,
                           formatList,
                           columnsList,
                           spreadsList,
                           cutList,
                           levelsList,
                           alignList}) {
        // The entries come later, in fillLists(), and this policy lets the width follow them. The
        // fixed size policy then stops the grid from stretching the list beyond that.
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    pagesEdit->setFixedWidth(90);
    // The last column of each grid takes the width that is left over, so that the columns before
    // it stay as narrow as their contents.
    fileGrid->setColumnStretch(9, 1);
    grid->setColumnStretch(5, 1);

    statusLine = named(new QLabel(owner), DialogControl::status);
    // A long path must not widen the fixed-size window; the line is clipped instead.
    statusLine->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Keeps the height of one line while the text is empty, so that the first message does not
    // move the widgets below.
    statusLine->setMinimumHeight(statusLine->fontMetrics().height());
    statusLine->setAccessibleName(QStringLiteral("Status"));
    progressBar = named(new QProgressBar(owner), DialogControl::progress);
    progressBar->setAccessibleName(QStringLiteral("Progress"));
    progressBar->setTextVisible(false);
    // Shows an empty bar. A range from 0 to 0 would instead make Qt show the moving bar of a task
    // with unknown length.
    progressBar->setRange(0, 1);
    progressBar->setValue(0);
    top->addWidget(statusLine);
    top->addWidget(progressBar);
    queue = new ConversionQueue(owner);
    // Replaces the name "queue" that the constructor gave, so that the list is found as
    // "control1078" like the other controls.
    queue->setObjectName(controlName(DialogControl::queue));
    queue->setHidden(true); // one input needs no list
    // About six lines of text; a longer batch scrolls inside the list and does not make the window
    // taller.
    queue->setMaximumHeight(queue->fontMetrics().height() * 6);
    top->addWidget(queue);

    auto* buttons = new QHBoxLayout;
    preview = named(new QPushButton(QStringLiteral("Pre&view"), owner), DialogControl::preview);
    convert = named(new QPushButton(QStringLiteral("&Convert"), owner), DialogControl::convert);
    cancel = named(new QPushButton(QStringLiteral("Cance&l"), owner), DialogControl::cancel);
    showFolderButton =
        named(new QPushButton(QStringLiteral("Show in Folder"), owner), DialogControl::showFolder);
    showFolderButton->setToolTip(QStringLiteral("Opens the folder of the last finished book"));
    // Nothing in this class enables it again; that is left to the code that learns of a finished
    // book. The same goes for showing Clear Queue and the queue, which both start hidden.
    showFolderButton->setEnabled(false);
    clearQueueButton =
        named(new QPushButton(QStringLiteral("Clear &Queue"), owner), DialogControl::clearQueue);
    clearQueueButton->setToolTip(QStringLiteral("Drops the inputs of the batch that still wait"));
    clearQueueButton->setHidden(true);
    about = named(new QPushButton(QStringLiteral("A&bout"), owner), DialogControl::about);
    // The order in this list is the order on screen, from left to right.
    for (QPushButton* button :
         {preview, convert, cancel, clearQueueButton, showFolderButton, about}) {
        buttons->addWidget(button);
    }
    // Enter in an edit field must not start anything: no button is the default, not even the
    // first one in the focus chain, which a dialog would otherwise make default when shown.
    for (QPushButton* button : owner->findChildren<QPushButton*>()) {
        // findChildren() also goes into the group boxes, so the View and Reset buttons are
        // covered. A button created after this loop would keep the dialog's automatic default.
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
    // Each call puts the second widget right after the first, so the pairs (0, 1), (1, 2) and so
    // on chain the whole array. The widgets must already belong to the same window, which is why
    // this comes after the layouts are filled. The queue is absent, as it takes no focus.
    for (std::size_t i = 1; i < std::size(order); ++i) {
        QWidget::setTabOrder(order[i - 1], order[i]);
    }
    // The reflow row goes in after Slides whole, each after the one before it.
    QWidget::setTabOrder(fitWholeBox, reflowBox);
    // Each call takes its second widget out of its old place and inserts it after the first. The
    // result is Slides whole, Reflow, Text size, Align, Text layer, OCR, OCR language and then
    // Preview, which followed Slides whole before.
    QWidget::setTabOrder(reflowBox, textSizeEdit);
    QWidget::setTabOrder(textSizeEdit, alignList);
    QWidget::setTabOrder(alignList, textLayerBox);
    QWidget::setTabOrder(textLayerBox, ocrBox);
    QWidget::setTabOrder(ocrBox, ocrLanguageList);
}

void DialogControls::attachTooltips()
{
    // Pairs each widget with the topic that supplies its text; the level list and its two edits
    // share one topic. Controls without a pair, such as the title and author edits, get no text
    // here.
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
        {reflowBox, OptionTopic::reflow},
        {textSizeEdit, OptionTopic::textSize},
        {alignList, OptionTopic::align},
        {textLayerBox, OptionTopic::noTextLayer},
        {ocrBox, OptionTopic::ocr},
        {ocrLanguageList, OptionTopic::ocrLanguage},
    };
    for (const auto& [control, topic] : tips) {
        // One text serves twice: the tooltip gets it through tooltipText(), the accessible
        // description gets it plain.
        const QString text = QString::fromStdString(dialogText(topic));
        control->setToolTip(tooltipText(text));
        // A screen reader would read the wrapping markup aloud.
        control->setAccessibleDescription(text);
    }
}

// Needs build() first and is meant to run once per dialog, since the loops below append and a
// second run would double their entries. A list's index is the position in its table, so
// reordering a table changes what an index stands for.
void DialogControls::fillLists()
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
    fillList(alignList, alignEntries);
    // The languages the job would accept: the ones it names when it refuses another.
    for (const std::string& language : installedOcrLanguages()) {
        ocrLanguageList->addItem(QString::fromStdString(language));
    }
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
    // Comes after the devices, so with n of them its index is n. Code that looks up a device by
    // index has to treat that last one apart.
    deviceList->addItem(customDevice);
    for (QComboBox* box : {inputBox, outputBox}) {
        box->addItem(browseEntry);
    }
    // Only the input box offers a folder: its entries are browse at 0 and folder at 1, while the
    // output box has browse alone.
    inputBox->addItem(folderEntry);
    // The first entry added to an empty combo box becomes the current one, and an editable box
    // shows it as its text. Index -1 clears that, so the boxes start empty and the browse entry
    // does not stand there like a path. This has to follow the last addItem().
    for (QComboBox* box : {inputBox, outputBox}) {
        box->setCurrentIndex(-1);
    }
}

// The keys are texts of their own, independent of ids, object names and member names: "trimParity"
// stands for parityList and "bookInformation" for metadataBox. Renaming a key would break the link
// to a value kept under the old one. Left out are the files, the book's texts, the page range, the
// four trim values and the profile list. The widgets stay owned by the dialog, so the result must
// not be used after it is gone.
RememberedControls DialogControls::rememberedControls() const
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
        {QStringLiteral("reflow"), reflowBox},
        {QStringLiteral("textSize"), textSizeEdit},
        {QStringLiteral("align"), alignList},
        {QStringLiteral("textLayer"), textLayerBox},
        {QStringLiteral("ocr"), ocrBox},
        {QStringLiteral("ocrLanguage"), ocrLanguageList},
    };
}
