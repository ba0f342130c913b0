/*
 * Builds the list of runs once, in the constructor, as a column of framed cards in the order of
 * the records given. A card stacks a heading, the input names and the outcome, made from the
 * helpers for a text line and an output row. Whether an output exists is checked while building,
 * so a file moved later shows as missing only in a newly built list. The buttons keep their own
 * copy of the path and ask the tools sheet for its hooks when clicked.
 */
#include "tools/RunHistory.h"

#include "platform/Palette.h"
#include "tools/ToolsSheet.h"
#include "window/Looks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("parvel::RunHistory", text);
}

QLabel* line(const QString& text, const QFont& font, const DynamicColor& color, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // Titles, file names and errors may hold characters such as < or &; as plain text they appear
    // as written instead of being read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    // The color is resolved once, here, so the label keeps it if the palette changes later.
    palette.setColor(QPalette::WindowText, color.resolve(palette));
    label->setPalette(palette);
    return label;
}

QStringList fileNames(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << QFileInfo(path).fileName();
    return names;
}

QWidget* outputRow(const QString& path, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    const bool there = QFileInfo::exists(path);
    // A file no longer where the run left it (saved elsewhere, moved or deleted) says so, as
    // its buttons can't reach it.
    const QString shown = there ? QFileInfo(path).fileName()
                                : tr("%1 — no longer in its folder: moved, saved elsewhere or "
                                     "deleted")
                                      .arg(QFileInfo(path).fileName());
    auto* name = line(shown, systemFont(12), there ? AppColors::ink : AppColors::muted, row);
    name->setToolTip(path);
    layout->addWidget(name, 1);
    auto* open = new QPushButton(tr("Open"), row);
    auto* show = new QPushButton(tr("Show in Folder"), row);
    for (QPushButton* button : {open, show}) {
        // Without this, Enter in a surrounding dialog could press one of these buttons.
        button->setAutoDefault(false);
        button->setEnabled(there);
        button->setProperty("output", path);
        layout->addWidget(button);
    }
    // The lambda copies the path because the reference may not outlive this call; the row as
    // context ends the connection when the row is destroyed.
    QObject::connect(open, &QPushButton::clicked, row,
                     [path] { ToolsSheet::hooks().openFile(path); });
    QObject::connect(show, &QPushButton::clicked, row,
                     [path] { ToolsSheet::hooks().reveal({path}); });
    return row;
}

} // namespace

QString RunHistory::runName(const RunRecord& record, const std::vector<Tool>& tools)
{
    for (const Tool& tool : tools)
        if (tool.slug == record.slug)
            return tool.localizedName();
    return record.title.value_or(record.slug);
}

RunHistory::RunHistory(const std::vector<RunRecord>& records, const std::vector<Tool>& tools,
                       QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const QString home = QDir::homePath();
    for (const RunRecord& record : records) {
        auto* card = new QFrame(this);
        // The name lets the style's QFrame#run selector match the card alone: QLabel is a QFrame
        // too, so a plain QFrame rule would draw the border around the texts inside.
        card->setObjectName(QStringLiteral("run"));
        card->setStyleSheet(
            QStringLiteral("QFrame#run { background: %1; border: 1px solid %2; border-radius: "
                           "10px; }")
                .arg(AppColors::card.resolve(palette()).name(),
                     AppColors::border.resolve(palette()).name()));
        auto* stack = new QVBoxLayout(card);
        stack->setContentsMargins(12, 10, 12, 10);
        stack->setSpacing(4);
        auto* heading = new QHBoxLayout;
        heading->addWidget(
            line(runName(record, tools), systemFont(13, QFont::DemiBold), AppColors::ink, card), 1);
        QLabel* when = line(QLocale().toString(record.started.toLocalTime(), QLocale::ShortFormat),
                            systemFont(11.5), AppColors::muted, card);
        when->setWordWrap(false);
        heading->addWidget(when);
        stack->addLayout(heading);
        stack->addWidget(line(fileNames(record.inputs).join(QStringLiteral(", ")),
                              systemFont(11.5), AppColors::muted, card));
        // The error comes first: a run that has one shows it in place of its outputs, even if some
        // are recorded.
        if (record.error) {
            stack->addWidget(line(*record.error, systemFont(12), Palette::red, card));
        } else if (record.outputs.isEmpty()) {
            stack->addWidget(line(tr("No file was kept."), systemFont(12), AppColors::muted, card));
        } else {
            for (const QString& output : record.outputs)
                stack->addWidget(outputRow(historyPath(output, home), card));
        }
        column->addWidget(card);
    }
}

} // namespace parvel
