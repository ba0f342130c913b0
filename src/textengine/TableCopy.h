#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>

class QClipboard;
class QMimeData;

namespace parvel::pdf {
class Selection;
}

// Copying selected page text as a table: when the selected words line up in rows and columns the
// clipboard gets tab-separated text and an HTML table, otherwise the selection's plain text.
namespace parvel::TableCopy {

// A word, or after merging the words of one cell, those words joined with single spaces.
struct Word {
    QString text;
    QRectF rect; // bounds on the page, page points (lower-left origin)
};

// Rows of cell strings; every row has one string per column.
using Table = QList<QStringList>;

// The most rows a copy examines.
constexpr int kMaxRows = 400;

// The words of each selected line that holds any, across the selection's pages in order, at most
// kMaxRows rows.
QList<QList<Word>> rows(const pdf::Selection& selection);

// The table the rows' words form, or nothing when fewer than two rows have more than one cell.
std::optional<Table> tableFromRows(QList<QList<Word>> rows);
std::optional<Table> table(const pdf::Selection& selection);

// Places one row's cells into the columns: one string per column.
QStringList cells(const QList<Word>& row, const QList<QRectF>& columns);

// Cells joined by tabs, rows by line feeds (none after the last row).
QString tabSeparated(const Table& table);
// "<table><tr><td>…</td></tr></table>" with &, < and > escaped; nothing else.
QString html(const Table& table);

// What a copy puts on the clipboard: text/plain, text/tab-separated-values and text/html for a
// table, else the selection's text as text/plain.
QMimeData* mimeData(const pdf::Selection& selection);
// Replaces the clipboard's contents with mimeData(selection).
void copy(const pdf::Selection& selection, QClipboard* clipboard);

} // namespace parvel::TableCopy
