#pragma once

#include "canvas/PageSelection.h"
#include "pdf/Page.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>

namespace parvel {

// The rectangles of a text selection on one page (page space), in line order: the selection's
// own line rectangles, or, where those are all empty, the same characters read again from the
// page. Empty when the selection has nothing on the page.
QList<QRectF> selectionLineRects(const PageSelection& selection, int pageIndex,
                                 const pdf::Page& page);
// Their union; the selection's own bounds on the page when there are none.
QRectF selectionBounds(const PageSelection& selection, int pageIndex, const pdf::Page& page);

// A phone number or an e-mail address found in a text.
struct ContactMatch {
    int from = 0; // offset in the text (UTF-16)
    int length = 0;
    QUrl url; // "tel:" + digits and plus signs, or "mailto:" + the address
    bool isPhone = false;

    bool operator==(const ContactMatch&) const = default;
};

namespace contacts {

// Phone numbers need this many digits to count.
constexpr int minimumDigits = 8;
// The "tel:" address of a number as printed: its digits and plus signs, in order. None for a
// number with fewer than eight digits.
std::optional<QUrl> phoneURL(const QString& printed);
// Whether the text is an e-mail address by a strict pattern: a local part of letters, digits
// and . _ % + - (no dot at either end, no two dots in a row), an "@", and a domain of labels of
// letters, digits and inner hyphens ending in a top-level label of at least two letters.
bool isEmailAddress(const QString& text);
// Every phone number (read for `region`, an ISO 3166 code; numbers with a leading "+" are read
// whatever the region) and e-mail address in the text, in text order. Overlaps keep the first.
QList<ContactMatch> find(const QString& text, const QString& region);
// The region phone numbers are read for: the system locale's country, "US" when it has none.
QString defaultRegion();

} // namespace contacts

// A selection's passage as it is handed on: trimmed at both ends, at most 4000 characters.
QString selectionPassage(const QString& text);
constexpr int passageLimit = 4000;

// The dominant language of a passage as a language code ("en", "de", simplified Chinese
// "zh-Hans"); none when it can't be told.
std::optional<QString> passageLanguage(const QString& passage);

} // namespace parvel
