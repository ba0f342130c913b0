/*
 * Builds the side panel where a person chats with the assistant about the open document. Text
 * typed, taken from an example button or handed over through the document state ends up in one
 * input field, and send() passes it to the assistant. The chat's signals then lead to rebuild(),
 * which replaces the whole scroll content with rows made from the chat's turns, so the rows hold
 * no state of their own. Hiding the panel swaps the assistant for a new one. install() must store
 * the hooks before the window creates a panel through the registered factory.
 */
#include "ai/AIPanel.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "pdf/Error.h"
#include "pdf/PageForms.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/SoftButton.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"

#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// Gives the colour as #AARRGGBB, a form Qt style sheets accept, so its transparency survives. The
// colour is resolved at the call: a style sheet built from it keeps that value until it is set
// again.
QString css(const DynamicColor& color)
{
    return color.resolve().name(QColor::HexArgb);
}

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background:%1;border:none;").arg(css(AppColors::border)));
    return line;
}

// The text colour lives in the label's style sheet, not its palette. A caller that adds more
// styling has to append to that sheet, or the colour is lost, as turnRow does for the question.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, const QColor& color,
              QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setFont(systemFont(size, weight));
    l->setStyleSheet(QStringLiteral("color:%1;").arg(color.name(QColor::HexArgb)));
    return l;
}

// A full-width button on a rounded field, its text at 12 points aligned to the leading edge and
// wrapped onto as many lines as the panel's width needs.
class FieldButton : public QAbstractButton {
public:
    // The horizontal policy is Ignored, so the hinted width of 200 never forces the panel wider;
    // the height follows from whatever width the layout gives.
    FieldButton(const QString& text, const QString& symbol, QWidget* parent)
        : QAbstractButton(parent)
    {
        setText(text);
        if (!symbol.isEmpty())
            setIcon(Symbols::icon(symbol));
        setIconSize(QSize(14, 14));
        setFont(systemFont(12));
        setCursor(Qt::PointingHandCursor);
        // The panel's width rules: a long prompt takes more lines rather than widening it.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures the text wrapped in the width left beside padding and icon. At width 200 with an
    // icon, textLeft is 8 + 14 + 6 = 28, so the text gets 200 - 28 - 8 = 164. Text 32 high then
    // gives 32 + 16 = 48, and the least height is 14 + 16 = 30, with or without an icon. It has to
    // use the same insets as paintEvent, otherwise the drawn text would wrap differently from the
    // measured one.
    int heightForWidth(int width) const override
    {
        const int room = std::max(1, width - textLeft() - kPadding);
        const QRect text = fontMetrics().boundingRect(QRect(0, 0, room, 100000),
                                                      Qt::TextWordWrap, this->text());
        return std::max(text.height(), iconSize().height()) + 2 * kPadding;
    }
    QSize sizeHint() const override { return QSize(200, heightForWidth(200)); }
    QSize minimumSizeHint() const override { return QSize(60, heightForWidth(60)); }

protected:
    // The icon stays at the top left corner while the text is centred vertically in its own area,
    // so beside a prompt of several lines the icon lines up with the first.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(roundedRect(QRectF(rect()), 8),
                         (isDown() ? AppColors::tint : AppColors::field).resolve());
        if (!icon().isNull())
            icon().paint(&painter, QRect(QPoint(kPadding, kPadding), iconSize()));
        painter.setPen(AppColors::ink.resolve());
        painter.drawText(rect().adjusted(textLeft(), kPadding, -kPadding, -kPadding),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    }

private:
    static constexpr int kPadding = 8;
    int textLeft() const { return kPadding + (icon().isNull() ? 0 : iconSize().width() + 6); }
};

QAbstractButton* fieldButton(const QString& text, const QString& symbol, QWidget* parent)
{
    return new FieldButton(text, symbol, parent);
}

// Stops at the first page that has a field; a document without any is read page by page to its
// end. This runs each time the empty state is built, through examplePrompts.
bool hasFormWidget(const DocState& state)
{
    try {
        const int pages = state.pdf().pageCount();
        for (int i = 0; i < pages; ++i) {
            if (!pdf::PageForms::read(state.pdf().page(i)).fields.isEmpty())
                return true;
        }
    } catch (const pdf::Error&) {
        // an unreadable page has no widgets to explain
    }
    return false;
}

// Holds the hooks for panels not yet created. The factory in install() captures nothing and reads
// them from here, so each new panel gets its own copy of what was installed last.
AIAssistant::Hooks& installedHooks()
{
    static AIAssistant::Hooks hooks;
    return hooks;
}

// Asks the person in a message box; the assistant asks before undoing later steps too.
QCoro::Task<bool> confirmInBox(QString message)
{
    co_return QMessageBox::question(nullptr, QString(), message) == QMessageBox::Yes;
}

// Space characters and tabs only: the send button's own test, which leaves line breaks in.
QString trimmedOfSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    auto space = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && space(text[start]))
        ++start;
    while (end > start && space(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

} // namespace

AIPanel::AIPanel(DocState& state, AIAssistant::Hooks hooks, QWidget* parent)
    : QWidget(parent), m_state(&state), m_hooks(std::move(hooks))
{
    // A caller may leave the confirm hook empty; the message box then stands in, so the assistant
    // always has a way to ask.
    if (!m_hooks.confirm)
        m_hooks.confirm = confirmInBox;
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, AppColors::card.resolve());
    setPalette(pal);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(42);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(14, 0, 14, 0);
    auto* sparkles = new QLabel(header);
    sparkles->setPixmap(Symbols::icon(QStringLiteral("sparkles")).pixmap(14, 14));
    row->addWidget(sparkles);
    auto* title =
        label(tr("Ask AI"), 14, QFont::DemiBold, palette().color(QPalette::WindowText), header);
    title->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(title);
    auto* beta = new QLabel(tr("BETA"), header);
    QFont betaFont = systemFont(9, QFont::Black);
    betaFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    beta->setFont(betaFont);
    QColor betaFill = AppColors::red.resolve();
    betaFill.setAlphaF(0.12);
    beta->setStyleSheet(QStringLiteral("color:%1;background:%2;padding:2px 5px;border-radius:7px;")
                            .arg(css(AppColors::red), betaFill.name(QColor::HexArgb)));
    beta->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(beta);
    row->addSpacing(4);
    row->addStretch(1);
    auto* translate = new SoftButton(QString(), AppColors::tint, AppColors::brand, header);
    translate->setIcon(Symbols::icon(QStringLiteral("translate"), AppColors::brand));
    translate->setToolTip(tr("Translate the whole PDF into another language, same layout"));
    translate->setAccessibleName(tr("Translate"));
    // Like every command that presents a sheet, it waits for the translation sheet to exist.
    translate->setEnabled(DocumentSheets::has(QStringLiteral("showTranslate")));
    connect(translate, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowTranslate(true);
    });
    row->addWidget(translate);
    auto* close = new QToolButton(header);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), AppColors::faint));
    close->setAutoRaise(true);
    close->setAccessibleName(tr("Close"));
    // Only the state changes here. The showAIChanged connection further down reacts to it and
    // starts the conversation over.
    connect(close, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowAI(false);
    });
    row->addWidget(close);
    column->addWidget(header);
    column->addWidget(divider(this));

    m_scroll = new QScrollArea(this);
    // The content takes the width of the viewport, which is what makes the long questions and
    // answers wrap; with the horizontal bar switched off, wider rows could not be reached.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_scroll, 1);
    column->addWidget(divider(this));

    auto* outer = new QWidget(this);
    auto* outerLayout = new QVBoxLayout(outer);
    outerLayout->setContentsMargins(10, 10, 10, 10);
    // A question sent while signed out stays in the field; this says why nothing happened.
    m_signInNote = label(QString(), 11.5, QFont::Normal, AppColors::muted.resolve(), outer);
    m_signInNote->setObjectName(QStringLiteral("signInNote"));
    m_signInNote->setWordWrap(true);
    m_signInNote->hide();
    outerLayout->addWidget(m_signInNote);
    Session& session = PDFAccount::shared().session();
    // While the note is on screen it follows the sign-in: its text changes as the session moves
    // on, and it disappears once the person is signed in. A hidden note is left alone, since
    // send() refreshes it when showing it.
    connect(&session, &Session::changed, this, [this] {
        if (m_signInNote->isVisible())
            updateSignInNote();
    });
    auto* bar = new QFrame(outer);
    bar->setObjectName(QStringLiteral("inputBar"));
    // The rule names the object, so the field and the button inside the bar do not inherit its
    // background and rounding.
    bar->setStyleSheet(
        QStringLiteral("#inputBar{background:%1;border-radius:12px;}").arg(css(AppColors::field)));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(10, 10, 10, 10);
    barLayout->setSpacing(8);
    m_field = new QPlainTextEdit(bar);
    m_field->setPlaceholderText(tr("Ask about this PDF, or ask for a change…"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setStyleSheet(QStringLiteral("background:transparent;"));
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The filter gives the panel the field's key presses, for sending with Return, and its
    // resizes, for fitting the height again.
    m_field->installEventFilter(this);
    barLayout->addWidget(m_field, 1, Qt::AlignBottom);
    auto* send = new QToolButton(bar);
    send->setAutoRaise(true);
    send->setIconSize(QSize(22, 22));
    send->setAccessibleName(tr("Send"));
    m_send = send;
    connect(m_send, &QAbstractButton::clicked, this, &AIPanel::send);
    barLayout->addWidget(m_send, 0, Qt::AlignBottom);
    outerLayout->addWidget(bar);
    column->addWidget(outer);
    // This covers typing as well as setInput() and clear(), so code that changes the text need not
    // update the button or the height itself.
    connect(m_field, &QPlainTextEdit::textChanged, this, [this] {
        updateSendButton();
        fitField();
    });
    fitField();

    // A prompt that arrives while the panel is hidden stays in the state, and showEvent picks it
    // up. The draft below works the same way.
    connect(&state, &DocState::aiPromptChanged, this, [this] {
        if (isVisible())
            takePrompt();
    });
    connect(&state, &DocState::aiDraftChanged, this, [this] {
        if (isVisible())
            takeDraft();
    });
    // The window keeps this view while the panel is hidden; a hidden panel starts over.
    connect(&state, &DocState::showAIChanged, this, [this] {
        if (m_state && !m_state->showAI())
            newConversation();
    });
    // Has to come last: it clears the field, fills the scroll area and sets the send button, so
    // all three must exist by now.
    newConversation();
}

AIPanel::~AIPanel() = default;

// Stores the hooks before registering the factory, which reads them when a panel is created rather
// than now. A later call therefore affects only panels created after it.
void AIPanel::install(AIAssistant::Hooks hooks)
{
    installedHooks() = std::move(hooks);
    WindowParts::install(WindowPart::aiPanel, [](DocState& state, const QString&, QWidget* parent) {
        return new AIPanel(state, installedHooks(), parent);
    });
}

// Gives five prompts, or six with the form question in front when the document has form fields.
// emptyState turns each into a button that sends exactly this text.
QStringList AIPanel::examplePrompts(const DocState& state)
{
    QStringList prompts;
    if (hasFormWidget(state))
        prompts << tr("Explain this form: what each field asks for, in plain words");
    prompts << tr("Check this contract: key dates, amounts, cancellation terms and anything "
                  "unusual")
            << tr("Summarize this in 3 points") << tr("Fix the spelling mistakes")
            << tr("Move the title 30 points lower") << tr("Delete the last page");
    return prompts;
}

QString AIPanel::input() const
{
    return m_field->toPlainText();
}

// Replaces whatever was typed and puts the cursor at the end, so that typing carries on after the
// given text.
void AIPanel::setInput(const QString& text)
{
    m_field->setPlainText(text);
    m_field->moveCursor(QTextCursor::End);
}

// Shared by the send button, Return, the example buttons and takePrompt. The field is cleared only
// when the question was really sent; in the other cases the text stays, so a question typed during
// a running answer is not lost.
void AIPanel::send()
{
    if (!m_assistant)
        return;
    switch (m_assistant->send(input())) {
    case AIAssistant::SendResult::empty:
    case AIAssistant::SendResult::busy:
        return;
    case AIAssistant::SendResult::signInNeeded:
        PDFAccount::shared().setGate(true);
        // Shown before it is updated, so that updateSignInNote has the last word and can hide it
        // again if the session turns out to be signed in.
        m_signInNote->show();
        updateSignInNote();
        return;
    case AIAssistant::SendResult::sent:
        m_field->clear();
        return;
    }
}

// Picks the text by the session's state, or hides the note when signed in. A missing browser is
// tested first, because that hint is needed even while the session counts as signing in.
void AIPanel::updateSignInNote()
{
    const Session& session = PDFAccount::shared().session();
    // Both are required: a session that is signed in but has no me() yet still shows the note.
    if (session.state() == Session::State::signedIn && session.me()) {
        m_signInNote->hide();
        return;
    }
    m_signInNote->setText(
        session.unopenedSignInURL()
            ? tr("Sign in to ask the assistant. No browser could be opened: the sign-in address "
                 "is on the account card, at the foot of the sidebar.")
        : session.state() == Session::State::signingIn
            ? tr("Sign in to ask the assistant: finish signing in in your browser, then send "
                 "again.")
            : tr("Sign in to ask the assistant, then send again."));
}

// Replaces the assistant, and with it the chat, and drops any unsent text. It runs once from the
// constructor and again whenever the panel is hidden. m_state is dereferenced without a test, so
// callers check it first.
void AIPanel::newConversation()
{
    if (m_assistant) {
        // A question still in flight finds its assistant gone at its next wait and stops.
        m_assistant->disconnect(this);
        m_assistant->deleteLater();
    }
    // The hooks are passed on but kept in m_hooks, since the next conversation needs them again.
    m_assistant = new AIAssistant(*m_state, m_hooks, this);
    AIChat& chat = m_assistant->chat();
    connect(&chat, &AIChat::turnAppended, this, [this] { rebuild(); });
    connect(&chat, &AIChat::turnChanged, this, [this] { rebuild(); });
    // Besides the busy row, the send button depends on this flag, and no text change would refresh
    // it when an answer ends.
    connect(&chat, &AIChat::busyChanged, this, [this] {
        rebuild();
        updateSendButton();
    });
    m_field->clear();
    m_shownTurns = 0;
    rebuild();
    updateSendButton();
}

// Builds all rows anew from the chat and swaps them into the scroll area. It needs m_assistant to
// be set, and pointers to earlier rows are not valid beyond it.
void AIPanel::rebuild()
{
    // Read before the swap, because the scroll bar's range changes with the content.
    const int scrollValue = m_scroll->verticalScrollBar()->value();
    // These point into the old content, which is about to go. They are filled again only if
    // emptyState runs, so during a conversation they stay empty.
    m_examples.clear();
    m_tables = nullptr;
    m_others = nullptr;
    // Created without a parent; setWidget below hands it to the scroll area. The row builders use
    // it as their parent, so it must be set before they are called.
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_content);
    m_rows->setContentsMargins(14, 14, 14, 14);
    m_rows->setSpacing(12);
    const AIChat& chat = m_assistant->chat();
    if (chat.turns().isEmpty())
        m_rows->addWidget(emptyState());
    for (const AIChat::Turn& turn : chat.turns())
        m_rows->addWidget(turnRow(turn));
    if (chat.busy())
        m_rows->addWidget(busyRow());
    m_rows->addStretch(1);
    // The old rows go later: the click that led here may still be running in one of them.
    if (QWidget* old = m_scroll->takeWidget()) {
        // takeWidget gives the ownership back to this method. Had the old content stayed in place,
        // setWidget would have deleted it at once.
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(m_content);
    // A new question moves the view to it; an answer arriving leaves the view where it was.
    const int turns = int(chat.turns().size());
    // With the first question the count goes from 0 to 1 and the view moves to the end. When that
    // turn's answer changes, the count is still 1 and the saved position is restored.
    if (turns != m_shownTurns && turns > 0)
        scrollToEnd();
    else
        m_scroll->verticalScrollBar()->setValue(scrollValue);
    m_shownTurns = turns;
}

// Shown while the chat has no turns. It also sets m_others, m_tables and m_examples, which rebuild
// has emptied just before.
QWidget* AIPanel::emptyState()
{
    auto* box = new QWidget(m_content);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label(tr("Talk to this document"), 13, QFont::DemiBold,
                            palette().color(QPalette::WindowText), box));
    bool othersOpen = false;
    // The registry's list may hold null entries, and this panel's own document does not count: the
    // checkbox appears only if a different one is open.
    for (DocState* open : DocRegistry::boxes())
        othersOpen = othersOpen || (open && open != m_state.data());
    if (othersOpen) {
        m_others = new QCheckBox(tr("Also read my other open PDFs (to compare them)"), box);
        m_others->setFont(systemFont(12));
        m_others->setChecked(settingBool(Settings::shared(), SettingKeys::aiOtherTabs));
        // Saved at once, because the checkbox lives only until the next rebuild; a new one reads
        // its state back from the setting.
        connect(m_others, &QCheckBox::toggled, this, [](bool on) {
            setSetting(Settings::shared(), SettingKeys::aiOtherTabs, on);
        });
        layout->addWidget(m_others);
    }
    m_tables = fieldButton(tr("Extract the tables to Excel"), QStringLiteral("tablecells"), box);
    // Runs the quick tool directly; no question goes to the assistant and no turn appears.
    connect(m_tables, &QAbstractButton::clicked, this, [this] {
        if (m_state)
            ToolRowConfig::runQuick(QStringLiteral("q:pdf-to-excel"), *m_state);
    });
    layout->addWidget(m_tables);
    for (const QString& prompt : examplePrompts(*m_state)) {
        QAbstractButton* button = fieldButton(prompt, QString(), box);
        // The prompt is captured by value, as the loop's variable is gone by the time of the
        // click. Going through the field means the prompt remains there if signing in is needed
        // first.
        connect(button, &QAbstractButton::clicked, this, [this, prompt] {
            setInput(prompt);
            send();
        });
        m_examples.append(button);
        layout->addWidget(button);
    }
    QLabel* note = label(tr("Changes appear on the page and can be brought back with Undo."), 11,
                         QFont::Normal, AppColors::muted.resolve(), box);
    note->setWordWrap(true);
    layout->addWidget(note);
    return box;
}

// One turn: the question's bubble, the answer, and a footer only when the turn changed something.
// The footer offers the way back, or says that it was already taken.
QWidget* AIPanel::turnRow(const AIChat::Turn& turn)
{
    auto* box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("turn"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    QLabel* question =
        label(turn.q, 12.5, QFont::Normal, palette().color(QPalette::WindowText), box);
    question->setObjectName(QStringLiteral("question"));
    question->setWordWrap(true);
    // Appended to the existing sheet, which carries the text colour set by label().
    question->setStyleSheet(question->styleSheet() +
                            QStringLiteral("background:%1;border-radius:10px;padding:7px 10px;")
                                .arg(css(AppColors::tint)));
    // The bubble keeps to the right behind a stretch rather than through the layout's alignment:
    // an aligned item is given the height of its widest line, which cuts a question that wraps.
    auto* bubbleRow = new QHBoxLayout;
    bubbleRow->setContentsMargins(0, 0, 0, 0);
    bubbleRow->addStretch(1);
    bubbleRow->addWidget(question);
    layout->addLayout(bubbleRow);
    const QColor answerColor = turn.failed ? QColor(0xFF, 0x3B, 0x30) : AppColors::ink.resolve();
    QLabel* answer = label(turn.a, 12.5, QFont::Normal, answerColor, box);
    answer->setObjectName(QStringLiteral("answer"));
    answer->setWordWrap(true);
    answer->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(answer);
    if (turn.changes >= 1) {
        auto* footer = new QWidget(box);
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* check = new QLabel(footer);
        check->setPixmap(Symbols::icon(QStringLiteral("checkmark.circle.fill"), AppColors::green)
                             .pixmap(12, 12));
        row->addWidget(check);
        // The translated text keeps the marker %lld, which is replaced by hand: 3 gives "3 changes
        // made". One change has a text of its own.
        const QString count =
            turn.changes == 1 ? tr("1 change made")
                              : tr("%lld changes made")
                                    .replace(QStringLiteral("%lld"), QString::number(turn.changes));
        QLabel* made = label(count, 11.5, QFont::DemiBold, AppColors::green.resolve(), footer);
        made->setObjectName(QStringLiteral("changes"));
        row->addWidget(made);
        if (turn.undone) {
            QLabel* back =
                label(tr("Brought back"), 11.5, QFont::Normal, AppColors::muted.resolve(), footer);
            back->setObjectName(QStringLiteral("broughtBack"));
            row->addWidget(back);
        } else {
            auto* bring =
                new SoftButton(tr("Bring back"), AppColors::field, AppColors::ink, footer);
            bring->setObjectName(QStringLiteral("bringBack"));
            // The button keeps the turn's id rather than the reference, which is only good for
            // this call; the assistant finds the turn by it.
            const QUuid id = turn.id;
            connect(bring, &QAbstractButton::clicked, this, [this, id] {
                if (m_assistant)
                    m_assistant->bringBackChanges(id);
            });
            row->addWidget(bring);
        }
        row->addStretch(1);
        layout->addWidget(footer);
    }
    return box;
}

QWidget* AIPanel::busyRow()
{
    auto* box = new QWidget(m_content);
    box->setObjectName(QStringLiteral("busy"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* spinner = new QProgressBar(box);
    // A range from 0 to 0 makes the bar show endless movement, as no progress is known.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 6);
    row->addWidget(spinner);
    row->addWidget(
        label(tr("Reading the document…"), 12, QFont::Normal, AppColors::muted.resolve(), box));
    row->addStretch(1);
    return box;
}

// Needs both text and an idle assistant to enable the button, while the icon's colour depends on
// the text alone. It is therefore called after changes to either.
void AIPanel::updateSendButton()
{
    const bool text = !trimmedOfSpaces(input()).isEmpty();
    const bool busy = m_assistant && m_assistant->chat().busy();
    m_send->setIcon(Symbols::icon(QStringLiteral("arrow.up.circle.fill"),
                                  text ? AppColors::brand : AppColors::faint));
    m_send->setEnabled(text && !busy);
}

// The field grows with its text from one line to five.
void AIPanel::fitField()
{
    const QFontMetrics metrics(m_field->font());
    // For a plain text edit the document's height is counted in lines, not pixels, and wrapped
    // lines are included.
    int lines = int(m_field->document()->size().height());
    // An empty field shows its placeholder, which wraps in a narrow panel: room for all of it.
    const int margin = int(m_field->document()->documentMargin() * 2);
    const int width = m_field->contentsRect().width() - margin;
    if (m_field->document()->isEmpty() && width > 40) {
        // The wrapped placeholder's height is rounded up to whole lines: at a line spacing of 16,
        // a height of 33 gives (33 + 15) / 16 = 3. The inner maximum keeps the divisor from being
        // zero.
        const QRect wrapped = metrics.boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap,
                                                   m_field->placeholderText());
        lines = std::max(lines, (wrapped.height() + metrics.lineSpacing() - 1) /
                                    std::max(1, metrics.lineSpacing()));
    }
    lines = std::clamp(lines, 1, 5);
    // Both document margins and two pixels are added to the lines. With a spacing of 16 and a
    // margin of 4, two lines give 32 + 10 = 42.
    const int frame = int(m_field->document()->documentMargin() * 2) + 2;
    m_field->setFixedHeight(lines * metrics.lineSpacing() + frame);
}

// Takes a waiting prompt out of the state and sends it as if it had been typed.
void AIPanel::takePrompt()
{
    if (!m_state || !m_state->aiPrompt())
        return;
    // Copied first, since the reset destroys the value. The reset comes before sending so that the
    // prompt is used once: a call caused by the change finds nothing left.
    const QString text = *m_state->aiPrompt();
    m_state->setAiPrompt(std::nullopt);
    setInput(text);
    send();
}

// Like takePrompt, but the text is only placed in the field, with the focus there, for the person
// to finish and send.
void AIPanel::takeDraft()
{
    if (!m_state || !m_state->aiDraft())
        return;
    const QString text = *m_state->aiDraft();
    m_state->setAiDraft(std::nullopt);
    setInput(text);
    m_field->setFocus();
}

// Waits for the next turn of the event loop: right after the swap the scroll bar's maximum does
// not yet reflect the new rows.
void AIPanel::scrollToEnd()
{
    QTimer::singleShot(0, this, [this] {
        m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    });
}

void AIPanel::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_field->setFocus();
    // The prompt goes before the draft. In the other order the prompt would overwrite the draft in
    // the field.
    takePrompt();
    takeDraft();
}

bool AIPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_field && event->type() == QEvent::Resize) {
        const auto* resize = static_cast<QResizeEvent*>(event);
        // Only a new width can change the wrapping. fitField sets the height itself, so reacting
        // to height as well would call it again for its own change.
        if (resize->oldSize().width() != resize->size().width())
            fitField();
    }
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & Qt::ShiftModifier)) {
            // The key is consumed even when send() does nothing, so Return never adds a line
            // break. With Shift held the event goes on to the field, which inserts one.
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace parvel
