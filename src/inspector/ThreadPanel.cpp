/*
 * Shows a note's discussion as widgets and keeps it in step with the document. A click on the
 * checkbox or a sent reply goes to the DocState, and neither handler touches the reply rows
 * itself. The display is updated in refresh(), run once at construction and again on
 * revisionChanged, which rereads the review state and rebuilds the rows from scratch. Writing and
 * refreshing are both skipped while the note is not valid.
 */
#include "inspector/ThreadPanel.h"

#include "document/DocState.h"
#include "document/SearchText.h"
#include "inspector/PanelParts.h"
#include "window/Looks.h"
#include "window/RoundedFill.h"
#include "window/SoftButton.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QVBoxLayout>

namespace parvel {

namespace {

// A reply's card: author and date over the text, on a rounded hoverFill backing.
class ReplyRow : public RoundedFill {
public:
    ReplyRow(const QString& author, const QString& date, const QString& text, QWidget* parent)
        : RoundedFill(Palette::hoverFill, 8, parent), m_author(author), m_date(date), m_text(text)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(8, 8, 8, 8);
        column->setSpacing(2);
        auto* header = new QHBoxLayout;
        header->addWidget(panelLabel(author, 11.5, Palette::ink, this, false, QFont::DemiBold));
        header->addStretch(1);
        if (!date.isEmpty())
            header->addWidget(panelLabel(date, 10.5, Palette::faint, this, false));
        column->addLayout(header);
        auto* body = panelLabel(text, 12.5, Palette::ink, this);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(body);
    }
    // Joins the stored strings rather than the labels, so a row without a date keeps both
    // separators, as in "Ann||Thanks".
    QString summary() const
    {
        return m_author + QLatin1Char('|') + m_date + QLatin1Char('|') + m_text;
    }

private:
    QString m_author, m_date, m_text;
};

} // namespace

ThreadPanel::ThreadPanel(DocState& state, const pdf::Annotation& note, QWidget* parent)
    : QWidget(parent), m_state(state), m_note(note)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    m_resolved = new QCheckBox(tr("Resolved"), this);
    m_resolved->setObjectName(QStringLiteral("resolved"));
    // Only the person's flip writes; showing the state never does.
    connect(m_resolved, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_note.isValid())
            return;
        m_state.setReviewState(m_note, on);
        m_state.bumpRevision();
    });
    column->addWidget(m_resolved);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(10);
    column->addLayout(m_rows);

    auto* line = new QHBoxLayout;
    m_reply = new QLineEdit(this);
    m_reply->setObjectName(QStringLiteral("replyField"));
    m_reply->setPlaceholderText(tr("Reply…"));
    auto* send = new SoftButton(tr("Send"), Palette::accentSoft, Palette::accent, this);
    send->setObjectName(QStringLiteral("sendReply"));
    m_send = send;
    line->addWidget(m_reply, 1);
    line->addWidget(send);
    column->addLayout(line);
    // The text is trimmed before the test, so a reply of only spaces or tabs leaves the button
    // disabled. Emptying the field in send() also passes through here and disables it again.
    connect(m_reply, &QLineEdit::textChanged, this,
            [this] { m_send->setEnabled(!trimSpacesAndTabs(m_reply->text()).isEmpty()); });
    connect(m_reply, &QLineEdit::returnPressed, this, &ThreadPanel::send);
    connect(send, &QAbstractButton::clicked, this, &ThreadPanel::send);
    // The field starts empty and textChanged has not fired yet, so the first state has to be set
    // by hand.
    m_send->setEnabled(false);

    // The inspector keeps its face while the reply field has the keyboard, so the thread
    // follows the document itself.
    connect(&state, &DocState::revisionChanged, this, &ThreadPanel::refresh);
    refresh();
}

void ThreadPanel::send()
{
    // addReply ignores a blank text; the field is emptied either way.
    if (m_note.isValid())
        m_state.addReply(m_note, m_reply->text());
    m_reply->clear();
}

void ThreadPanel::refresh()
{
    if (!m_note.isValid())
        return;
    // setChecked emits toggled but not clicked, so a refresh cannot run the writing handler and
    // start a loop of revisions.
    m_resolved->setChecked(DocState::reviewState(m_note));
    // takeAt hands over the layout item but does not delete its widget, so each needs its own
    // disposal. The loop ends when takeAt returns null.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // deleteLater waits for the event loop; without hiding, the old row would stay visible
            // among the new ones until then.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QLocale locale;
    for (const pdf::Annotation& reply : m_state.replies(m_note)) {
        const std::optional<QString> author = reply.author();
        const std::optional<QDateTime> date = reply.modificationDate();
        // Date and time are both taken from local time, so 23:30 UTC on 4 May reads as 01:30 on 5
        // May at UTC+2.
        const QString when =
            date ? locale.toString(date->toLocalTime().date(), QLocale::ShortFormat) +
                       QLatin1Char(' ') +
                       locale.toString(date->toLocalTime().time(), QLocale::ShortFormat)
                 : QString();
        m_rows->addWidget(new ReplyRow(author && !author->isEmpty() ? *author : tr("Someone"), when,
                                       reply.contents().value_or(QString()), this));
    }
}

QStringList ThreadPanel::rowTexts() const
{
    QStringList out;
    // Rows awaiting deletion have already left the layout, so they are not counted.
    for (int i = 0; i < m_rows->count(); ++i)
        if (auto* row = dynamic_cast<ReplyRow*>(m_rows->itemAt(i)->widget()))
            out << row->summary();
    return out;
}

} // namespace parvel
