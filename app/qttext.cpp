/*
 * Converts between Qt strings and the settings' UTF-16 texts, and reads decimal fields by locale.
 */
#include "app/qttext.h"

#include "settings/conversionsettings.h"

QString toQString(std::u16string_view text)
{
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

QString toQString(const platform::Text256& text)
{
    return toQString(platform::textView(text));
}

std::u16string toU16(const QString& text)
{
    return text.toStdU16String();
}

float readDecimalEdit(const QString& text, const QLocale& locale)
{
    QString number = text;
    // With a decimal comma "2,5" becomes "2.5" before parsing; a text with a point passes
    // unchanged.
    const QString mark = locale.decimalPoint();
    if (mark != QLatin1String(".")) {
        number.replace(mark, QLatin1String("."));
    }
    return readEditFloat(toU16(number));
}
