/*
 * Builds the dialog that lists keyboard shortcuts as a two-column grid with a Close button. The
 * constructor fills the grid from rows(), one grid row per pair, so adding or rewording an entry
 * means editing that table alone. The table is display text: changing a key there binds nothing.
 * install() registers a factory under "showShortcuts", and a dialog is built each time that
 * factory runs.
 */
#include "utilities/ShortcutsSheet.h"

#include "utilities/SheetLayout.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

ShortcutsSheet::ShortcutsSheet(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Keyboard shortcuts"));
    QVBoxLayout* column = SheetLayout::column(this, 420, 12);
    column->addWidget(SheetLayout::title(tr("Keyboard shortcuts"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(5);
    QFont keyFont = systemFont(12, QFont::DemiBold);
    // If no family is called "monospace", the style hint steers Qt's font matching to another
    // fixed-width face.
    keyFont.setFamily(QStringLiteral("monospace"));
    keyFont.setStyleHint(QFont::Monospace);
    // rows() builds and translates the whole table on every call, so it is called once and kept
    // for the loop.
    const QList<std::pair<QString, QString>> all = rows();
    for (int row = 0; row < all.size(); ++row) {
        QLabel* keys = SheetLayout::note(all[row].first, 12, Palette::brand, this);
        // A group such as "Ctrl++ Ctrl+- Ctrl+0" must stay on one line to be readable, so the
        // widest entry sets this column's width.
        keys->setWordWrap(false);
        keys->setFont(keyFont);
        grid->addWidget(keys, row, 0, Qt::AlignLeft);
        grid->addWidget(SheetLayout::note(all[row].second, 12, Palette::ink, this), row, 1);
    }
    // Spare width goes to the descriptions; the key column stays as wide as its longest entry.
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    QPushButton* close = SheetLayout::button(tr("Close"), this);
    close->setDefault(true); // Return closes the card
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    column->addLayout(SheetLayout::buttonRow({close}));
}

void ShortcutsSheet::install()
{
    DocumentSheets::install(QStringLiteral("showShortcuts"),
                            [](DocState&, const QString&, QWidget* parent) {
                                // The content is the same for any document, so the state and the
                                // string argument go unused. A non-null parent owns the returned
                                // dialog.
                                return new ShortcutsSheet(parent);
                            });
}

// The order here is the order on the card. tr() runs at each call, so the descriptions follow the
// translator installed at that moment.
QList<std::pair<QString, QString>> ShortcutsSheet::rows()
{
    // The keys as this desktop names them; only the descriptions are translated.
    return {
        {QStringLiteral("V"), tr("Select")},
        {QStringLiteral("H"), tr("Hand")},
        {QStringLiteral("E"), tr("Edit text")},
        {QStringLiteral("T"), tr("Text box")},
        {QStringLiteral("N"), tr("Note")},
        {QStringLiteral("D"), tr("Draw")},
        {QStringLiteral("R"), tr("Rectangle")},
        {QStringLiteral("O"), tr("Oval")},
        {QStringLiteral("A"), tr("Arrow")},
        {QStringLiteral("L"), tr("Line")},
        {QStringLiteral("S"), tr("Sign")},
        {QStringLiteral("M"), tr("Highlight")},
        {QStringLiteral("U"), tr("Underline")},
        {QStringLiteral("K"), tr("Strike through")},
        {QStringLiteral("X"), tr("Eraser")},
        {QStringLiteral("Ctrl+C Ctrl+V Ctrl+D"), tr("Copy, paste, duplicate a mark")},
        {QStringLiteral("Backspace"), tr("Delete the selection")},
        {QStringLiteral("← → ↑ ↓"), tr("Nudge (Shift: 10 pt)")},
        {QStringLiteral("Shift drag"), tr("Straight lines, squares, circles")},
        {QStringLiteral("Ctrl drag"), tr("Move without snapping")},
        {QStringLiteral("Return"), tr("Edit the selected paragraph")},
        {QStringLiteral("Ctrl+F Ctrl+G"), tr("Find, find next")},
        {QStringLiteral("Ctrl++ Ctrl+- Ctrl+0"), tr("Zoom in, out, fit")},
        {QStringLiteral("Ctrl+Alt+P"), tr("Presentation")},
        {QStringLiteral("Ctrl+Shift+T"), tr("Reopen closed tab")},
    };
}

} // namespace parvel
