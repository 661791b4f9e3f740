#pragma once

#include <QLocale>
#include <QString>
#include <string>
#include <string_view>

#include "platform/text.h"

// Qt keeps its texts in UTF-16 as the settings record does, so these copy code units unchanged.
QString toQString(std::u16string_view text);
QString toQString(const platform::Text256& text);
std::u16string toU16(const QString& text);

// A decimal edit field's number as readEditFloat reads it, the locale's decimal mark taken for the
// point: "0,1" is a tenth where the locale writes it so, and "0.1" is a tenth everywhere.
float readDecimalEdit(const QString& text, const QLocale& locale = QLocale());
