/*
 * Lays out a replacement field above a button, a result label and a busy indicator, and runs the
 * replacement as a coroutine. Query and busy changes in the document state lead to refresh, which
 * sets the button and the indicator from that state. A click passes the query and the field's text
 * to findAndReplace; when that finishes, the count goes into the label and a new search starts.
 */
#include "inspector/ReplaceBar.h"

#include "document/DocState.h"
#include "document/SearchText.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/RoundedFill.h"
#include "window/SoftButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QVBoxLayout>

#include <QCoroTask>

namespace parvel {

QString ReplaceBar::resultText(int replaced)
{
    // One has a string of its own, so a translation can word the singular apart from the plural.
    if (replaced == 1)
        return tr("1 replaced");
    if (replaced == 0)
        return tr("Nothing to replace");
    return tr("%1 replaced").arg(replaced);
}

ReplaceBar::ReplaceBar(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 8);
    column->setSpacing(6);

    // The replacement row sits on a rounded hoverFill backing.
    auto* backing = new RoundedFill(Palette::hoverFill, 8, this);
    auto* row = new QHBoxLayout(backing);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(6);
    auto* icon = new QLabel(backing);
    icon->setPixmap(
        Symbols::icon(QStringLiteral("arrow.2.squarepath"), Palette::muted).pixmap(14, 14));
    row->addWidget(icon);
    m_with = new QLineEdit(backing);
    m_with->setObjectName(QStringLiteral("replaceWith"));
    m_with->setFrame(false);
    // The backing is the field: the field's own base would show as a box inside it.
    QPalette clear = m_with->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    m_with->setPalette(clear);
    m_with->setPlaceholderText(tr("Replace with"));
    // Only the button replaces: Return in the field does nothing.
    row->addWidget(m_with, 1);
    column->addWidget(backing);

    auto* actions = new QHBoxLayout;
    auto* replace = new SoftButton(tr("Replace all"), Palette::accentSoft, Palette::accent, this);
    replace->setObjectName(QStringLiteral("replaceAll"));
    connect(replace, &QAbstractButton::clicked, this, &ReplaceBar::replaceAll);
    m_replace = replace;
    actions->addWidget(replace);
    m_result = panelLabel(QString(), 11.5, Palette::muted, this, false);
    m_result->setObjectName(QStringLiteral("replaceResult"));
    m_result->hide();
    actions->addWidget(m_result);
    m_busy = busyIndicator(this);
    actions->addWidget(m_busy);
    actions->addStretch(1);
    column->addLayout(actions);

    connect(&state, &DocState::queryChanged, this, &ReplaceBar::refresh);
    connect(&state, &DocState::busyChanged, this, &ReplaceBar::refresh);
    // The signals above report changes only, so the starting state has to be read once here.
    refresh();
}

void ReplaceBar::refresh()
{
    // Trimming serves this test alone: a query of two spaces leaves the button disabled, while
    // replaceAll passes the query untrimmed.
    m_replace->setEnabled(!trimSpacesAndTabs(m_state.query()).isEmpty() && !m_state.busy());
    m_busy->setVisible(m_state.busy());
}

void ReplaceBar::replaceAll()
{
    // The lambda captures nothing on purpose: a coroutine copies its parameters into its frame,
    // but captures would stay in the lambda object, which is gone once replaceAll returns.
    auto run = [](QPointer<ReplaceBar> bar, DocState* state, QString find,
                  QString with) -> QCoro::Task<> {
        // The guard must exist before the await, since the state may be destroyed while the
        // replacement runs.
        QPointer<DocState> alive(state);
        const int replaced = co_await state->findAndReplace(find, with);
        if (bar) {
            bar->m_result->setText(resultText(replaced));
            bar->m_result->show();
        }
        // Tested apart from the bar, so the search still runs when the bar was closed in the
        // meantime.
        if (alive)
            state->search();
    };
    run(QPointer<ReplaceBar>(this), &m_state, m_state.query(), m_with->text());
}

} // namespace parvel
