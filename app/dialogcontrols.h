#pragma once

#include <QString>
#include <array>
#include <utility>
#include <vector>

#include "app/settingsstore.h"

class QAbstractSpinBox;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QObject;
class QProgressBar;
class QPushButton;
class ConversionQueue;

// The main dialog's controls: made and laid out on the dialog, their lists filled, their
// tooltips attached, and the table of those the settings keep between runs. The dialog owns
// the widgets (they are its children); this holds where they are. UI thread only.
struct DialogControls
{
    // Makes every control on owner, in its groups and rows, names them for tests and screen
    // readers and sets the focus order; filter sees the file boxes' focus and key events.
    void build(QDialog* owner, QObject* filter);
    void attachTooltips();
    void fillLists();
    // The option controls that restoreSettings and saveSettings keep, by their keys.
    RememberedControls rememberedControls() const;

    QComboBox* inputBox = nullptr;
    QComboBox* outputBox = nullptr;
    QLineEdit* titleEdit = nullptr;
    QLineEdit* authorEdit = nullptr;
    QLineEdit* pagesEdit = nullptr;
    QLineEdit* publisherEdit = nullptr;
    QLineEdit* categoryEdit = nullptr;
    QComboBox* parityList = nullptr;
    std::array<QLineEdit*, 4> trimEdits{};
    std::array<QAbstractSpinBox*, 4> trimSpins{};
    QComboBox* rotationList = nullptr;
    QCheckBox* splitPagesBox = nullptr;
    QComboBox* columnsList = nullptr; // One, Two, Auto
    QCheckBox* joinPagesBox = nullptr;
    QLineEdit* widthEdit = nullptr;
    QCheckBox* smartCutBox = nullptr;
    QCheckBox* ghostscriptBox = nullptr;
    QLineEdit* paddingEdit = nullptr;
    QLineEdit* heightEdit = nullptr;
    QCheckBox* cropSidesBox = nullptr;
    QCheckBox* noTocBox = nullptr;
    QLineEdit* overlapEdit = nullptr;
    QComboBox* thickenList = nullptr;
    QComboBox* colorsList = nullptr;
    QCheckBox* grayscaleBox = nullptr;
    QComboBox* filterList = nullptr;
    QComboBox* scaleList = nullptr;
    QCheckBox* stretchBox = nullptr;
    QComboBox* profileList = nullptr;
    QLabel* statusLine = nullptr;
    QProgressBar* progressBar = nullptr;
    QPushButton* showFolderButton = nullptr;
    QPushButton* clearQueueButton = nullptr;
    ConversionQueue* queue = nullptr;
    QComboBox* formatList = nullptr;
    QComboBox* deviceList = nullptr; // the devices in their order, then Custom
    QCheckBox* rightToLeftBox = nullptr;
    QCheckBox* metadataBox = nullptr;
    QLabel* formatNote = nullptr;
    QComboBox* spreadsList = nullptr;
    QCheckBox* naturalOrderBox = nullptr;
    QCheckBox* stripHeadersBox = nullptr;
    QComboBox* cutList = nullptr;
    QCheckBox* skipBlankBox = nullptr;
    QComboBox* levelsList = nullptr;
    QLineEdit* levelBlackEdit = nullptr;
    QLineEdit* levelWhiteEdit = nullptr;
    QLineEdit* gammaEdit = nullptr;
    QCheckBox* overlapMarkerBox = nullptr;
    QCheckBox* fitWholeBox = nullptr;
    QCheckBox* reflowBox = nullptr;
    QCheckBox* textLayerBox = nullptr;
    QCheckBox* ocrBox = nullptr;
    // Editable: the installed languages, or codes typed joined by '+'; enabled with OCR.
    QComboBox* ocrLanguageList = nullptr;
    QLineEdit* textSizeEdit = nullptr; // enabled with reflow, as it counts only then
    QComboBox* alignList = nullptr;    // alignEntries
    QPushButton* viewInput = nullptr;
    QPushButton* viewOutput = nullptr;
    QPushButton* reset = nullptr; // the profile's values again
    QPushButton* preview = nullptr;
    QPushButton* convert = nullptr;
    QPushButton* cancel = nullptr;
    QPushButton* about = nullptr;
};
