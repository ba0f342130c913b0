#pragma once

#include "textengine/TextEngineTypes.h"

#include <QChar>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace parvel {

class CanvasView;
class DocState;

// One amount written as text ("1,234.50", "12,50 €", "USD 12"), with what it takes to write
// another number the same way.
struct Amount {
    double value = 0;
    QString prefix;               // up to 3 signs and one space before the number
    QString suffix;               // one space and up to 3 signs after it
    std::optional<QChar> decimal; // "." or ","
    std::optional<QChar> group;   // the digit-group separator
    int decimals = 0;             // digits after the decimal separator: 0, 1 or 2

    // The amount a whole text makes up; nothing for any other text.
    static std::optional<Amount> parse(const QString& text);
    // `v` written in this amount's format; nothing for a number too large to write exactly.
    std::optional<QString> format(double v) const;

    bool operator==(const Amount&) const = default;
};

// The new total a column offers after an edit: the lowest amount of the column the edited
// block belongs to, when the amounts above it added up to it before the edit.
struct TotalOffer {
    TextBlock total;
    QString text; // the total's new text
};
// `block` is the edited block as it was, `pageBlocks` its page's blocks from before the edit.
std::optional<TotalOffer> totalOffer(const TextBlock& block, const QString& newText,
                                     const QList<TextBlock>& pageBlocks);

// Commits an inline edit of a text block, then offers the new total of its column in the
// canvas's action pill. Returns at once.
void updateTotalOfBlock(CanvasView& canvas, const TextBlock& block, const QString& newText);

// The pill's action: finds the total again on the rewritten page and writes the new total
// into it, as its own undo step "Update Total".
QCoro::Task<> applyTotalUpdate(QPointer<DocState> state, int page, TextBlock total, QString text);

} // namespace parvel
