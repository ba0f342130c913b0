/*
 * Collects signers in a form, sends the open PDF to them for signature and then swaps the form for
 * a done page. m_form holds the truth: a change to the people or their order goes there first,
 * then rebuildRows() recreates the row widgets and refreshForm() updates warnings and buttons,
 * while typing needs just the latter. send() checks the form and the sign-in, takes the PDF's
 * bytes and starts sendRequest(), a coroutine that can outlive the dialog. Success leads to
 * showDone(), failure back to the form with an error. A null m_send marks the form as finished.
 */
#include "signrequests/views/RequestSignSheet.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/SignRequestServices.h"
#include "signrequests/views/SignRequestsWindow.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The row's number on a filled circle: white on the accent while the order counts, else the
// accent on its soft tint.
class NumberBadge : public QWidget {
public:
    NumberBadge(int number, bool strong, QWidget* parent)
        : QWidget(parent), m_number(number), m_strong(strong)
    {
        setFixedSize(20, 20);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Colours are resolved against the palette at paint time, so a repaint after a palette
        // change picks up the new ones.
        painter.setBrush((m_strong ? Theme::accent : Theme::accentSoft).resolve(palette()));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(m_strong ? QColor(Qt::white) : Theme::accent.resolve(palette()));
        painter.setFont(systemFont(11, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    // Fixed for the badge's life: when the order setting changes, rebuildRows() makes new badges
    // instead of updating these.
    bool m_strong;
};

QLabel* warningLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The text can hold a typed address or a failure message. Plain text keeps QLabel from reading
    // any markup in it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(systemFont(12));
    QPalette red = label->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    label->setPalette(red);
    return label;
}

// Puts the label into a new row beside a warning triangle and makes that row its parent.
// refreshForm() relies on this: it shows and hides label->parentWidget(), so that symbol and text
// come and go together.
QWidget* withWarningSymbol(QLabel* label, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(row);
    icon->setPixmap(
        Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), Qt::red).pixmap(14, 14));
    // Aligned to the top, so that the symbol stays beside the first line when the text wraps.
    layout->addWidget(icon, 0, Qt::AlignTop);
    label->setParent(row);
    layout->addWidget(label, 1);
    return row;
}

// The button shows just an icon, so the help text also serves as its accessible name for screen
// readers.
QToolButton* rowButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, Theme::textMuted));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

// Holds the document through a QPointer, which turns null if the document goes first; send() tests
// for that. The title to send is fixed here and doesn't follow a later rename of the file.
RequestSignSheet::RequestSignSheet(DocState& state, QString name, QWidget* parent)
    : QDialog(parent), m_state(&state), m_name(std::move(name))
{
    setWindowTitle(tr("Ask others to sign"));
    setFixedWidth(560);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(22, 22, 22, 22);
    // Ties the dialog's size to its content, so it grows and shrinks as rows and warnings appear
    // or go. The width then comes from the page inside: 516 plus the two margins of 22 gives 560.
    root->setSizeConstraint(QLayout::SetFixedSize);
    buildForm();
    root->addWidget(m_formPage);
    refreshForm();
}

QString RequestSignSheet::requestName(const DocState& state)
{
    // An address without a file name counts like no address at all. Just the last extension is
    // cut: "lease.v2.pdf" gives "lease.v2".
    if (state.fileURL() && !state.fileURL()->fileName().isEmpty())
        return QFileInfo(state.fileURL()->fileName()).completeBaseName();
    return tr("Document");
}

void RequestSignSheet::buildForm()
{
    m_formPage = new QWidget(this);
    // The 44 is the root layout's left and right margin, 22 each. showDone() uses the same width,
    // so the sheet doesn't jump when the pages are swapped.
    m_formPage->setFixedWidth(560 - 44);
    auto* column = new QVBoxLayout(m_formPage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* title = new QLabel(tr("Ask others to sign"), m_formPage);
    title->setFont(systemFont(19, QFont::Black));
    column->addWidget(title);
    auto* about = new QLabel(tr("Each person gets an email with a link and signs in the browser, "
                                "no account needed. A signature box and the date are added for "
                                "each one at the end of the last page."),
                             m_formPage);
    about->setWordWrap(true);
    about->setFont(systemFont(12));
    QPalette muted = about->palette();
    muted.setColor(QPalette::WindowText, Theme::textMuted.resolve(muted));
    about->setPalette(muted);
    column->addWidget(about);

    // The rows have a layout of their own, so rebuildRows() can empty and refill it without
    // disturbing what stands above and below.
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(14);
    column->addLayout(m_rows);

    auto* add = new QToolButton(m_formPage);
    add->setAutoRaise(true);
    add->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    add->setIcon(Symbols::icon(QStringLiteral("plus"), Theme::accent));
    add->setText(tr("Add a person"));
    connect(add, &QAbstractButton::clicked, this, &RequestSignSheet::addPerson);
    m_add = add;
    column->addWidget(add, 0, Qt::AlignLeft);

    m_message = new QPlainTextEdit(m_formPage);
    m_message->setPlaceholderText(tr("Message (optional)"));
    // Without this, Tab would put a tab character into the message instead of moving on to the
    // next control.
    m_message->setTabChangesFocus(true);
    const int line = m_message->fontMetrics().lineSpacing();
    // Room for two to four lines plus 12 pixels: with a line spacing of 16 the box is between 44
    // and 76 high.
    m_message->setMinimumHeight(2 * line + 12);
    m_message->setMaximumHeight(4 * line + 12);
    // Unlike the textEdited signal used for the rows, textChanged also fires when code sets the
    // text, so a message set through messageEdit() reaches the form too.
    connect(m_message, &QPlainTextEdit::textChanged, this,
            [this] { m_form.message = m_message->toPlainText(); });
    column->addWidget(m_message);

    auto* toggles = new QVBoxLayout;
    toggles->setSpacing(6);
    m_orderToggle = new QCheckBox(tr("Sign one after the other, in this order"), m_formPage);
    connect(m_orderToggle, &QCheckBox::toggled, this, &RequestSignSheet::setOrdered);
    toggles->addWidget(m_orderToggle);
    m_codeToggle = new QCheckBox(tr("Confirm each person with a code sent to their email"), m_formPage);
    connect(m_codeToggle, &QCheckBox::toggled, this, [this](bool on) { m_form.emailCode = on; });
    toggles->addWidget(m_codeToggle);
    column->addLayout(toggles);

    m_duplicate = warningLabel(m_formPage);
    m_duplicate->setText(tr("The same email is there twice."));
    column->addWidget(withWarningSymbol(m_duplicate, m_formPage));
    m_unfinished = warningLabel(m_formPage);
    m_unfinished->setObjectName(QStringLiteral("unfinishedEmail"));
    column->addWidget(withWarningSymbol(m_unfinished, m_formPage));
    m_errorLabel = warningLabel(m_formPage);
    column->addWidget(withWarningSymbol(m_errorLabel, m_formPage));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), m_formPage);
    // Push buttons in a QDialog are auto-default, so Cancel would take over the Return key while
    // it has the focus. This leaves Return to Send.
    cancel->setAutoDefault(false);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_send = new QPushButton(tr("Send for Signature"), m_formPage);
    m_send->setDefault(true);
    connect(m_send, &QAbstractButton::clicked, this, &RequestSignSheet::send);
    buttons->addWidget(m_send);
    column->addLayout(buttons);
    // Has to come last: it fills m_rows and ends in refreshForm(), which touches the toggles, the
    // warnings and both buttons made above.
    rebuildRows();
}

// Gives null for an index out of range. The widget lasts just until the next rebuildRows(), so
// don't keep the pointer across a change to the people.
QWidget* RequestSignSheet::personRow(int index) const
{
    return m_rowWidgets.value(index);
}

// Throws the row widgets away and makes new ones from m_form, because a change in count or order
// also alters the other rows: their numbers, arrows and Remove buttons. Text survives since the
// fields' edits are already in m_form.
void RequestSignSheet::rebuildRows()
{
    for (QWidget* row : std::as_const(m_rowWidgets)) {
        m_rows->removeWidget(row);
        // Deferred, because the call often comes from a click on a button inside this very row;
        // deleting it at once would destroy the button while it is still emitting its signal.
        row->deleteLater();
    }
    m_rowWidgets.clear();
    const int count = int(m_form.people.size());
    for (int i = 0; i < count; ++i) {
        const SignPerson& person = m_form.people.at(i);
        auto* row = new QWidget(m_formPage);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        layout->addWidget(new NumberBadge(i + 1, m_form.effectiveOrdered(), row));
        auto* name = new QLineEdit(person.name, row);
        name->setPlaceholderText(tr("Name"));
        name->setObjectName(QStringLiteral("name"));
        auto* email = new QLineEdit(person.email, row);
        email->setPlaceholderText(tr("Email"));
        email->setObjectName(QStringLiteral("email"));
        // The handlers keep the person's id and look up the position when they fire, so they don't
        // depend on the index the row was built with.
        const QUuid id = person.id;
        connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            m_form.people[m_form.position(id)].name = text;
            // Refreshes without rebuilding: a rebuild would replace the field being typed in and
            // lose its focus and cursor.
            refreshForm();
        });
        connect(email, &QLineEdit::textEdited, this, [this, id](const QString& text) {
            m_form.people[m_form.position(id)].email = text;
            refreshForm();
        });
        layout->addWidget(name, 1);
        layout->addWidget(email, 1);
        // A lone person gets neither arrows nor a Remove button, so the sheet's buttons can't
        // empty the list.
        if (count >= 2) {
            if (m_form.ordered) {
                auto* up = rowButton(QStringLiteral("chevron.up"), tr("Sign earlier"), row);
                // The ends can't move outwards: of three rows, the first has "Sign earlier"
                // disabled and the third "Sign later".
                up->setEnabled(i > 0);
                connect(up, &QAbstractButton::clicked, this,
                        [this, id] { movePerson(m_form.position(id), -1); });
                layout->addWidget(up);
                auto* down = rowButton(QStringLiteral("chevron.down"), tr("Sign later"), row);
                down->setEnabled(i < count - 1);
                connect(down, &QAbstractButton::clicked, this,
                        [this, id] { movePerson(m_form.position(id), 1); });
                layout->addWidget(down);
            }
            auto* remove = rowButton(QStringLiteral("minus.circle"), tr("Remove"), row);
            connect(remove, &QAbstractButton::clicked, this,
                    [this, id] { removePerson(m_form.position(id)); });
            layout->addWidget(remove);
        }
        m_rows->addWidget(row);
        m_rowWidgets.push_back(row);
    }
    refreshForm();
}

void RequestSignSheet::refreshForm()
{
    // showDone() sets m_send to null, and from then on there is no form to update. sendRequest()
    // still calls this after a success and relies on the early return.
    if (!m_send)
        return;
    m_add->setEnabled(m_form.canAddPerson());
    // Hiding the checkbox doesn't clear m_form.ordered, so code that needs the order really in
    // force asks effectiveOrdered() instead.
    m_orderToggle->setVisible(m_form.people.size() >= 2);
    // The parent is the row from withWarningSymbol(); hiding the label alone would leave its
    // triangle standing.
    m_duplicate->parentWidget()->setVisible(m_form.hasDuplicateEmails());
    // Send stays off until every address is whole: say which one isn't, and what it lacks.
    const std::optional<QString> unfinished = m_form.unfinishedEmail();
    m_unfinished->parentWidget()->setVisible(unfinished.has_value());
    if (unfinished)
        m_unfinished->setText(tr("“%1” isn't a whole email address: it needs a dot and two or more "
                                 "letters at the end, as in name@example.com.")
                                  .arg(*unfinished));
    m_errorLabel->parentWidget()->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(*m_error);
    m_send->setText(m_sending ? tr("Sending…") : tr("Send for Signature"));
    m_send->setEnabled(m_form.canSend() && !m_sending);
}

// Fills a row from code. setText() doesn't emit textEdited, so the row's handlers stay silent;
// that is why the form is written directly and refreshed by hand. An index out of range is
// ignored.
void RequestSignSheet::setPerson(int index, const QString& name, const QString& email)
{
    if (index < 0 || index >= m_form.people.size())
        return;
    m_form.people[index].name = name;
    m_form.people[index].email = email;
    if (QWidget* row = personRow(index)) {
        row->findChild<QLineEdit*>(QStringLiteral("name"))->setText(name);
        row->findChild<QLineEdit*>(QStringLiteral("email"))->setText(email);
    }
    refreshForm();
}

// Rebuilds instead of appending a row: going from one person to two, the first row also has to
// gain its Remove button.
void RequestSignSheet::addPerson()
{
    m_form.addPerson();
    rebuildRows();
}

void RequestSignSheet::removePerson(int index)
{
    if (index < 0 || index >= m_form.people.size())
        return;
    m_form.removePerson(m_form.people.at(index).id);
    rebuildRows();
}

// A step of -1 moves the person towards signing earlier, 1 towards later. The index is turned into
// an id, which is what the form works with, and the rebuild renumbers the badges.
void RequestSignSheet::movePerson(int index, int step)
{
    if (index < 0 || index >= m_form.people.size())
        return;
    m_form.movePerson(m_form.people.at(index).id, step);
    rebuildRows();
}

void RequestSignSheet::setOrdered(bool ordered)
{
    if (m_form.ordered == ordered)
        return;
    // Set before the checkbox is touched: setChecked() emits toggled, which calls this method
    // again, and that inner call must find the value already equal and return. Otherwise the rows
    // would be built twice.
    m_form.ordered = ordered;
    if (m_orderToggle->isChecked() != ordered)
        m_orderToggle->setChecked(ordered);
    rebuildRows();
}

// Runs its checks in order and changes nothing until they have passed. Without a sign-in it asks
// for one and stops, so the form stays as filled in and Send has to be pressed again afterwards.
void RequestSignSheet::send()
{
    if (m_sending || !m_form.canSend() || !m_state)
        return;
    SignRequestServices& services = SignRequestServices::shared();
    if (!services.signedIn()) {
        services.askSignIn();
        return;
    }
    QByteArray pdf;
    try {
        pdf = m_state->file()->snapshot();
    } catch (const std::exception&) {
        return;
    }
    if (pdf.isEmpty())
        return;
    // Set before the coroutine starts, so a second press while the token or the reply is awaited
    // returns at the top. The refresh then disables Send and removes an earlier error.
    m_sending = true;
    m_error.reset();
    refreshForm();
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle.
    sendRequest(std::move(pdf));
}

QCoro::Task<> RequestSignSheet::sendRequest(QByteArray pdf)
{
    // The request goes out even when the sheet is closed meanwhile: everything the task needs
    // after it suspends is copied here.
    QPointer<RequestSignSheet> self(this);
    const QString title = m_name;
    const QList<SignPerson> people = m_form.people;
    const bool ordered = m_form.effectiveOrdered();
    const bool idCheck = m_form.emailCode;
    const QString message = m_form.sentMessage();
    // Read before the first suspension, in the same run as the snapshot, so that the page count
    // matches the bytes being sent.
    const int pages = m_state ? m_state->pageCount() : 1;
    SignRequestServices& services = SignRequestServices::shared();
    std::optional<SignRequests::Created> created;
    QString failure;
    try {
        // A failure to get the token lands in the same catch as a failed create, so both end up as
        // text in the form.
        auto fetchingToken = services.bearer();
        const std::optional<QString> token = co_await std::move(fetchingToken);
        auto creating = services.create(pdf, title, people, message, ordered, idCheck, pages,
                                        14, token);
        created = co_await std::move(creating);
    } catch (const std::exception& error) {
        failure = signRequestFailureText(error);
    }
    if (created) {
        if (self) {
            // Counts the copied list: the fields stay editable during the sending, so m_form may
            // differ by now from what went out.
            m_done = int(people.size());
            showDone();
        }
        // Done whether or not the sheet still exists, since the request is out either way. The
        // entry is recorded before the announcement, so that the history is updated first.
        recordSentRequest(
            SentRequest{created->id, title, created->manage, QDateTime::currentDateTimeUtc()});
        postSignRequestsChanged();
    }
    // Everything below touches members, so a destroyed sheet ends here. One that is merely hidden
    // goes on.
    if (!self)
        co_return;
    if (!created)
        m_error = failure;
    m_sending = false;
    // After a failure this shows the error and enables Send again; after a success it does
    // nothing, as showDone() has cleared m_send.
    refreshForm();
    // Emitted after success and failure alike; done() and error() tell a receiver which it was.
    emit sendFinished();
}

// Expects m_done to be set already. The page is built once, and a second call returns at the
// guard.
void RequestSignSheet::showDone()
{
    if (m_donePage)
        return;
    const int count = m_done.value_or(0);
    m_donePage = new QWidget(this);
    m_donePage->setFixedWidth(560 - 44);
    auto* column = new QVBoxLayout(m_donePage);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(m_donePage);
    icon->setPixmap(Symbols::icon(QStringLiteral("checkmark.circle.fill"), Theme::success)
                        .pixmap(24, 24));
    titleRow->addWidget(icon);
    auto* title = new QLabel(RequestSignForm::doneTitle(count), m_donePage);
    title->setObjectName(QStringLiteral("doneTitle"));
    title->setFont(systemFont(19, QFont::Black));
    QPalette green = title->palette();
    green.setColor(QPalette::WindowText, Theme::success.resolve(green));
    title->setPalette(green);
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    auto* text = new QLabel(RequestSignForm::doneText(m_form.ordered, count), m_donePage);
    text->setObjectName(QStringLiteral("doneText"));
    text->setWordWrap(true);
    text->setFont(systemFont(12.5));
    QPalette secondary = text->palette();
    secondary.setColor(QPalette::WindowText, Theme::textSecondary.resolve(secondary));
    text->setPalette(secondary);
    column->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* follow = new SoftButton(tr("Follow the Signatures"), Theme::accentSoft, Theme::accent,
                                  m_donePage);
    follow->setObjectName(QStringLiteral("follow"));
    connect(follow, &QAbstractButton::clicked, this, &RequestSignSheet::followSignatures);
    buttons->addWidget(follow);
    auto* done = new QPushButton(tr("Done"), m_donePage);
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done);
    column->addLayout(buttons);
    layout()->replaceWidget(m_formPage, m_donePage);
    // Hidden, not deleted: the form's other widget pointers, such as m_message and m_orderToggle,
    // stay valid for their accessors.
    m_formPage->hide();
    m_send = nullptr; // the form is gone for good
    m_donePage->show();
    done->setFocus();
}

void RequestSignSheet::followSignatures()
{
    // m_list is a QPointer and the window deletes itself on closing, so this turns null again and
    // the window can be opened anew.
    if (m_list)
        return;
    // The requests window takes this sheet's place over the document: the sheet's own work is
    // done, and left open under the window it would come back when that one closes.
    QWidget* host = parentWidget() ? parentWidget() : this;
    m_list = new SignRequestsWindow(host);
    m_list->setAttribute(Qt::WA_DeleteOnClose);
    if (host != this)
        accept();
    m_list->open();
}

} // namespace parvel
