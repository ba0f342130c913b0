#pragma once

#include "pdf/Page.h"

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

class DocState;

// Signing a form in one click: the newest saved signature beside every signature line and
// today's date beside every date line, found by their labels; and the person's initials on
// every page. Each is one undo step, and says how it went on the document's message line.

// A label found on a page: its rectangle in page space.
struct LabelHit {
    pdf::Page page;
    QRectF rect;
};

// The labels a signature or a date line starts with, in the order they are tried.
const QStringList& signatureLabels();
const QStringList& dateLabels();

// Every place on every page where one of the labels stands as a line's label: a whole word or
// words in any case, the longest label at that place, followed on its line by a colon, a
// fill-in line (underscores or dots) or nothing at all. A label inside a sentence is none.
QList<LabelHit> findLabels(const DocState& state, const QStringList& labels);

// Places `signature` (as it is to be drawn) beside every signature label and today's date
// beside every date label, leaving out lines already signed or dated, as one step "Sign & Date".
// A null signature places nothing and asks for one.
void signAndDate(DocState& state, const QImage& signature);
// The same with the newest saved signature in the look chosen in the settings.
void signAndDate(DocState& state);

// The initials of a name, upper case: the first character of each of its first three words,
// words being separated by spaces only.
QString initialsOf(const QString& name);
// Whose initials: the signed-in account's name when it has one (an empty one included), else
// the full name of the person logged in to this computer.
QString nameForInitials(const std::optional<QString>& accountName);
// The initials of `name` near the lower right corner of every page, as one step "Initial
// Every Page"; nothing when the name gives no initials.
void initialEveryPage(DocState& state, const QString& name);
// The same with the signed-in account's name, or this computer's user's.
void initialEveryPage(DocState& state);

// Offers both in the signature panel's quick actions.
void installSignAndDate();

} // namespace parvel
