/*
 * Translates between the option controls and the values behind them: list rows from settings,
 * numbers from free text, paths from file boxes. TrimSpin keeps no number of its own; stepBy and
 * stepEnabled each read the line edit again, so the text is the value.
 */
#include "app/optioncontrols.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QToolTip>
#include <algorithm>
#include <cmath>

int columnsRow(const ConversionSettings& settings)
{
    // Tested first, so twoColumn has no say in automatic mode.
    if (settings.columnMode == columnsAuto) {
        return columnsAutoRow;
    }
    return settings.twoColumn != 0 ? columnsTwoRow : 0;
}

float readGamma(const QString& text)
{
    const float value = readDecimalEdit(text);
    return value == 0.0f ? 1.0f : value;
}

std::u16string withExtension(std::u16string_view path, std::u16string_view extension)
{
    std::u16string out = defaultOutputPath(path);
    // Drops the four characters of the default extension by length alone, so defaultOutputPath
    // must return at least that many: "a/b.lrf" becomes "a/b", then "a/b.cbz".
    out.resize(out.size() - std::u16string_view(u".lrf").size());
    return out + std::u16string(extension);
}

TrimSpin::TrimSpin(QWidget* parent) : QAbstractSpinBox(parent)
{
    setAccelerated(false);
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setCorrectionMode(QAbstractSpinBox::CorrectToPreviousValue);
}

void TrimSpin::stepBy(int steps)
{
    const float current = readDecimalEdit(lineEdit()->text());
    // The fraction is dropped before stepping: from 2.7, up gives 3 and down gives 1.
    const long whole = std::lround(std::trunc(current)) + steps;
    lineEdit()->setText(QString::number(std::clamp(whole, 0L, 100L)));
}

QValidator::State TrimSpin::validate(QString& /*input*/, int& /*pos*/) const
{
    // Every text is accepted, so typing is never refused; the range is applied only when an arrow
    // is used.
    return QValidator::Acceptable;
}

QSize TrimSpin::sizeHint() const
{
    QSize size = QAbstractSpinBox::sizeHint();
    size.setWidth(
        std::max(size.width(), fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 28));
    return size;
}

QAbstractSpinBox::StepEnabled TrimSpin::stepEnabled() const
{
    const float current = readDecimalEdit(lineEdit()->text());
    StepEnabled enabled = StepNone;
    if (current < 100.0f) {
        enabled |= StepUpEnabled;
    }
    // A fraction such as 0.5 can still step down: 0 - 1 is clamped to 0.
    if (current > 0.0f) {
        enabled |= StepDownEnabled;
    }
    return enabled;
}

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
    // Escaped before the breaks go in, or the <br> tags would be escaped as well.
    QString html = text.toHtmlEscaped();
    html.replace(u'\n', QStringLiteral("<br>"));
    return QStringLiteral("<table width=\"300\"><tr><td>%1</td></tr></table>").arg(html);
}

QString selectedEntry(const QComboBox* box)
{
    const int index = box->currentIndex();
    const QString text = index < 0 ? QString() : box->itemText(index);
    return text == browseEntry || text == folderEntry ? QString() : text;
}

void putIntoList(QComboBox* box, const QString& text)
{
    if (text.isEmpty()) {
        box->setCurrentIndex(-1);
        return;
    }
    int index = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // A text already listed keeps its place; a new one goes on top and moves the others down a
    // row.
    if (index < 0) {
        box->insertItem(0, text);
        index = 0;
    }
    box->setCurrentIndex(index);
}
