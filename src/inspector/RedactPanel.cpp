/*
 * Leads from marking to redacting, with the query, the marks and the busy flag read from the
 * document state. Typing, the mark buttons and Clear marks act on that state, and its change
 * signals bring control back to refresh, which sets the labels, buttons and busy bar. Searches run
 * on a worker and report through the state, not the panel. Redaction starts only from the
 * confirmation box that confirm opens.
 */
#include "inspector/RedactPanel.h"

#include "document/DocState.h"
#include "document/DocStateView.h"
#include "document/RedactionMarking.h"
#include "document/SearchText.h"
#include "document/SensitiveData.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Marks what a category's pattern finds (read on a worker) and says how many it marked.
QCoro::Task<> markCategory(DocState& state, QString pattern)
{
    // The document can be closed while the worker searches, so the state is watched and checked
    // again after the wait. The pattern is taken by value because the coroutine outlives the click
    // that started it.
    const QPointer<DocState> alive(&state);
    const int found = co_await markForRedactionOnWorker(state, pattern);
    if (!alive)
        co_return;
    // The message is stored in the document state, so it does not depend on the panel still being
    // there.
    alive->setEditMessage(found > 0 ? RedactPanel::tr("%1 found and marked: check them, then Redact.")
                                          .arg(found)
                                    : RedactPanel::tr("None found."));
}

} // namespace

RedactPanel::RedactPanel(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    m_markStep =
        new StepRow(1, tr("Mark what must disappear"), !state.redactions().isEmpty(), this);
    column->addWidget(m_markStep);
    auto* step1 = m_markStep->content();
    step1->addWidget(
        panelLabel(tr("Drag over it on the page, or find it here."), 11.5, Palette::muted, this));
    m_query = new QLineEdit(state.redactQuery(), this);
    m_query->setObjectName(QStringLiteral("redactQuery"));
    m_query->setPlaceholderText(tr("A name, a number…"));
    // textEdited fires for the user's typing but not for setText, so the handler below can fill
    // the field without writing the query back.
    connect(m_query, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_state.setRedactQuery(text); });
    // The query can also change outside this field. The comparison matters while typing: setting
    // the same text again would move the cursor to the end. The refresh is needed because Mark all
    // depends on the query.
    connect(&state, &DocState::redactQueryChanged, this, [this] {
        if (m_query->text() != m_state.redactQuery())
            m_query->setText(m_state.redactQuery());
        refresh();
    });
    connect(m_query, &QLineEdit::returnPressed, this,
            [this] { markRedactionMatchesOnWorker(m_state); });
    step1->addWidget(m_query);
    auto* markAll = new SoftButton(tr("Mark all"), Palette::hoverFill, Palette::ink, this);
    markAll->setObjectName(QStringLiteral("markAll"));
    markAll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(markAll, &QAbstractButton::clicked, this,
            [this] { markRedactionMatchesOnWorker(m_state); });
    m_markAll = markAll;
    step1->addWidget(markAll);

    auto* grid = new QGridLayout;
    grid->setVerticalSpacing(6);
    grid->setHorizontalSpacing(6);
    const QList<SensitiveKind>& kinds = sensitiveKinds();
    for (qsizetype i = 0; i < kinds.size(); ++i) {
        // The handler captures its own copy of the kind, so it relies on neither the loop nor the
        // list.
        const SensitiveKind kind = kinds[i];
        auto* button = new WrapButton(kind.label, Palette::hoverFill, Palette::ink, this);
        button->setFont(systemFont(11.5));
        button->setObjectName(QStringLiteral("find-") + kind.id);
        // The coroutine starts at once and goes on by itself after the click returns; the task it
        // hands back is not kept.
        connect(button, &QAbstractButton::clicked, this,
                [this, kind] { markCategory(m_state, kind.pattern); });
        m_categories << button;
        // Fills two columns row by row: index 3 goes to row 1, column 1. An odd count leaves the
        // last right-hand cell empty.
        grid->addWidget(button, int(i / 2), int(i % 2));
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    step1->addLayout(grid);

    auto* step2 = new StepRow(2, tr("Redact"), false, this);
    column->addWidget(step2);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("redactStatus"));
    step2->content()->addWidget(m_status);
    auto* redact = new SoftButton(tr("Redact"), panelBlack, panelWhite, this);
    redact->setObjectName(QStringLiteral("redact"));
    redact->setIcon(Symbols::icon(QStringLiteral("rectangle.fill.badge.xmark"), QColor(Qt::white)));
    redact->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(redact, &QAbstractButton::clicked, this, &RedactPanel::confirm);
    m_redact = redact;
    step2->content()->addWidget(redact);
    auto* clear = new QPushButton(tr("Clear marks"), this);
    clear->setObjectName(QStringLiteral("clearMarks"));
    clear->setFlat(true);
    clear->setFont(systemFont(12));
    clear->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(clear, &QAbstractButton::clicked, this, [this] {
        // Emptying the list updates this panel through redactionsChanged, but the page has to be
        // told to repaint without the marks, provided there is a view.
        m_state.setRedactions({});
        if (DocStateView* view = m_state.view())
            view->setNeedsDisplay();
    });
    m_clear = clear;
    step2->content()->addWidget(clear, 0, Qt::AlignLeft);
    step2->content()->addWidget(panelLabel(
        tr("Redacting removes the text, pictures and marks underneath from the file (not just "
           "covered), then blacks the area out."),
        11, Palette::faint, this));

    // The plain indicator is enough, since refresh already runs on busyChanged and sets its
    // visibility.
    m_busy = busyIndicator(this);
    column->addWidget(m_busy);

    connect(&state, &DocState::redactionsChanged, this, &RedactPanel::refresh);
    connect(&state, &DocState::busyChanged, this, &RedactPanel::refresh);
    // Runs last because it touches the widgets made above; it gives them their first texts and
    // states.
    refresh();
}

// Works everything out again from the document state, so it can run after any change and in any
// order. Only the first step's badge follows the marks; the second keeps its number.
void RedactPanel::refresh()
{
    const qsizetype n = m_state.redactions().size();
    m_markStep->setDone(n > 0);

    // A query of only spaces and tabs counts as empty and leaves Mark all disabled.
    m_markAll->setEnabled(!trimSpacesAndTabs(m_state.redactQuery()).isEmpty());
    if (n == 0) {
        m_status->setText(tr("Nothing marked yet."));
        m_status->setFont(systemFont(11.5));
    } else {
        m_status->setText(n == 1 ? tr("1 area marked") : tr("%1 areas marked").arg(n));
        m_status->setFont(systemFont(11.5, QFont::DemiBold));
    }
    QPalette p = m_status->palette();
    // The colour is resolved on each refresh, muted while nothing is marked and ink once something
    // is.
    p.setColor(QPalette::WindowText, (n == 0 ? Palette::muted : Palette::ink).resolve(palette()));
    m_status->setPalette(p);

    // Only an empty list dims the button; while a redaction runs it stays solid but does
    // nothing (see confirm).
    m_redact->setEnabled(n > 0);
    m_clear->setVisible(n > 0);
    m_busy->setVisible(m_state.busy());
}

void RedactPanel::confirm()
{
    // m_confirm turns null by itself when the box is deleted, so one test allows a single box at a
    // time and a new one after it closes. The other two tests stop a click during an edit or with
    // nothing marked.
    if (m_confirm || m_state.busy() || m_state.redactions().isEmpty())
        return;
    auto* box =
        new QMessageBox(QMessageBox::Warning, tr("Remove everything under the marked areas?"),
                        tr("Remove everything under the marked areas?"), QMessageBox::Cancel, this);
    box->setInformativeText(tr("Undo works until the file is closed. Once saved and closed, the "
                               "redacted content can't be recovered."));
    QPushButton* redact = box->addButton(tr("Redact"), QMessageBox::DestructiveRole);
    // Return chooses Cancel, so redacting takes a deliberate choice of the other button.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    DocState* state = &m_state;
    // open returns at once, so the answer arrives here later. The state is the connection's
    // context, which drops the handler if the state goes first. Comparing with the added button
    // means that Cancel changes nothing.
    connect(box, &QMessageBox::buttonClicked, state, [state, redact](QAbstractButton* clicked) {
        if (clicked == redact)
            state->applyRedactions();
    });
    m_confirm = box;
    box->open();
}

} // namespace parvel
