#pragma once

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/qttext.h"
#include "platform/text.h"
#include "settings/conversionsettings.h"

// The dialog's option controls: the tables behind its lists, the trim edit with arrows, and
// the small readings and fillings every control shares. UI thread only.

inline const QString browseEntry = QStringLiteral("Browse...");
inline const QString folderEntry = QStringLiteral("Folder..."); // the Input box's folder chooser

// The format list's entries: CBZ and ZIP make the same book, but the user picks the extension.
struct FormatEntry
{
    const char* label;
    const char16_t* extension;
};
inline constexpr std::array<FormatEntry, 5> formatEntries = {{
    {"LRF", u".lrf"},
    {"CBZ", u".cbz"},
    {"EPUB", u".epub"},
    {"PDF", u".pdf"},
    {"ZIP", u".zip"},
}};

inline const QString customDevice = QStringLiteral("Custom");

// The reshaping lists' entries, position by position the settings' values: SpreadMode, the
// columns (One and Two fixed halves, Auto by gutter), cutAtHeight/cutLeastInk and
// levelsOff/levelsAuto/levelsFixed.
inline constexpr std::array<const char16_t*, 3> spreadEntries = {u"Keep", u"Split", u"Rotate"};
inline constexpr std::array<const char16_t*, 3> columnEntries = {u"One", u"Two", u"Auto"};
inline constexpr std::array<const char16_t*, 2> cutEntries = {u"At height", u"Least ink"};
inline constexpr std::array<const char16_t*, 3> levelEntries = {u"Off", u"Auto", u"Manual"};
// The Align list: position 0 justifies (ConversionSettings::alignJustify), 1 leaves lines ragged.
inline constexpr std::array<const char16_t*, 2> alignEntries = {u"Justify", u"Left"};
inline constexpr int columnsTwoRow = 1;
inline constexpr int columnsAutoRow = 2;

// The Columns row of the settings' pair: Auto where a gutter decides, else the fixed halves.
int columnsRow(const ConversionSettings& settings);
// The Gamma field: an empty or unreadable text (which reads as 0) is the neutral 1, so that a
// cleared field does not turn every page dark. Other values are checked, not bent into range.
float readGamma(const QString& text);
// The path with its extension replaced, cut where defaultOutputPath cuts: only a dot inside the
// file name starts an extension.
std::u16string withExtension(std::u16string_view path, std::u16string_view extension);

// An edit with arrows: the text stays free (a trim may be fractional, and nonsense reads as 0),
// the arrows write whole numbers from 0 to 100. The upper arrow raises the value.
class TrimSpin : public QAbstractSpinBox
{
public:
    explicit TrimSpin(QWidget* parent);
    QLineEdit* edit() const { return lineEdit(); }
    void stepBy(int steps) override;
    QValidator::State validate(QString& input, int& pos) const override;
    QSize sizeHint() const override;

protected:
    StepEnabled stepEnabled() const override;
};

// A tooltip keeps its line breaks; one wider than 300 pixels is wrapped at that width, which only
// rich text does.
QString tooltipText(const QString& text);
// The chosen entry of a file box; empty for none and for the chooser entries.
QString selectedEntry(const QComboBox* box);
// An empty text clears the selection; otherwise the entry with exactly this text is selected, or
// the text is inserted first and selected. Case counts: on this file system two paths that differ
// only in case are two files.
void putIntoList(QComboBox* box, const QString& text);

template <std::size_t n>
void fillList(QComboBox* box, const std::array<const char16_t*, n>& entries)
{
    for (const char16_t* entry : entries) {
        box->addItem(toQString(platform::textView(entry)));
    }
}
