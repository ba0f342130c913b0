#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace parvel {

// A day in the locale's short date style, without a time ("17/12/2026", "12/17/26"), as the
// platform's date formatter writes it. Qt's own short format is not the locale's: it comes from
// CLDR's medium pattern for some locales, so ICU formats it.
QString shortDateString(const QDate& date, const QLocale& locale = QLocale());
// The same in the locale's medium style ("17 Dec 2026", "Dec 17, 2026").
QString mediumDateString(const QDate& date, const QLocale& locale = QLocale());

// A moment in the locale's date style ("12/17/26" numeric, "Dec 17, 2026" abbreviated) followed by
// its short time style ("7:05 PM"), as the platform's formatter writes it.
enum class DateStyle { numeric, abbreviated };
QString dateTimeString(const QDateTime& moment, DateStyle style, const QLocale& locale = QLocale());

} // namespace parvel
