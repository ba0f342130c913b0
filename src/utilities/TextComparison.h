#pragma once

#include "pdf/Document.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace parvel {

// One shown line of a text comparison: its mark and its text.
struct DiffLine {
    // ' ' the line is in both texts, '+' only in the other version, '-' only in this one.
    char16_t mark = u' ';
    QString text;

    bool operator==(const DiffLine&) const = default;
};

// At most this many lines of each document are compared; the table of common runs then stays
// within 3001 × 3001 cells of 16 bits (about 18 MB), and no run can overflow a cell.
inline constexpr int kMaxComparedLines = 3000;

// The lines of a document: every page's text split at each line break, trimmed, empty lines
// dropped, the first kMaxComparedLines kept. A page without text gives none.
QStringList comparedLines(const pdf::Document& document);

// Splits `text` at each line break (LF, VT, FF, CR, NEL, LS, PS), trims each piece and appends
// the non-empty ones to `lines`, stopping once it holds `limit` lines.
void appendTextLines(const QString& text, QStringList& lines, int limit = kMaxComparedLines);

// The line-by-line comparison of this document's lines `mine` with the other version's `theirs`
// (longest common subsequence; lines equal under canonical equivalence). Where both sides
// differ, this one's removed lines come before the other's added ones.
QList<DiffLine> compareLines(const QStringList& mine, const QStringList& theirs);

} // namespace parvel
