/*
 * Shows the account in one of two pages, an invitation to sign in or the account's initial, name
 * and email. Both pages are built once in the constructor and stay alive in a stacked layout;
 * showAccount() fills the labels and picks the page from whether the session has a Me. The
 * session's changed signal runs it again, so the sign-in button just starts the sign-in and leaves
 * the switch to that signal. The text accessors read the widgets themselves, so they answer what
 * the page holds.
 */
#include "settings/SettingsAccountPane.h"

#include "cloud/CloudEnvironment.h"
#include "cloud/Session.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/GroupedForm.h"
#include "window/Looks.h"
#include "window/PillButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>

namespace parvel {

// The account's initial, white on an accent disc.
class AvatarDisc : public QWidget {
public:
    explicit AvatarDisc(QWidget* parent) : QWidget(parent) { setFixedSize(52, 52); }

    QString letter() const { return m_letter; }
    void setLetter(const QString& letter)
    {
        m_letter = letter;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Resolved at each paint, so a changed palette shows at the next one.
        painter.setBrush(Palette::accent.resolve(palette()));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Qt::white);
        painter.setFont(systemFont(22, QFont::DemiBold));
        painter.drawText(rect(), Qt::AlignCenter, m_letter);
    }

private:
    QString m_letter;
};

// session is kept by reference and must outlive the pane. openURL must hold a function, since an
// empty one would throw when Manage account is clicked.
SettingsAccountPane::SettingsAccountPane(Session& session,
                                         std::function<void(const QUrl&)> openURL,
                                         QWidget* parent)
    : QWidget(parent), m_session(session), m_openURL(std::move(openURL))
{
    m_states = new QStackedLayout(this);
    m_signedOut = buildSignedOut();
    m_signedIn = buildSignedIn();
    m_states->addWidget(m_signedOut);
    m_states->addWidget(m_signedIn);
    connect(&m_session, &Session::changed, this, [this] { showAccount(m_session.me()); });
    // The connection catches later changes; the present state is shown by hand, after both pages
    // and their labels exist.
    showAccount(m_session.me());
}

QWidget* SettingsAccountPane::buildSignedOut()
{
    auto* form = new GroupedForm(this);
    QVBoxLayout* section = form->addSection({});
    section->setContentsMargins(12, 10, 12, 10);
    section->setSpacing(10);
    auto* icon = new QLabel(form);
    icon->setPixmap(QPixmap::fromImage(Symbols::image(QStringLiteral("person.crop.circle"), 40,
                                                      Palette::accent.resolve(palette()))));
    auto* text = GroupedForm::secondaryLabel(tr("Sign in to sync your signatures and details."),
                                             form);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    auto* signIn = new PillButton(tr("Sign in"), form);
    connect(signIn, &PillButton::clicked, this, [this] { m_session.signIn(); });
    section->addWidget(icon, 0, Qt::AlignHCenter);
    section->addWidget(text);
    section->addWidget(signIn, 0, Qt::AlignHCenter);
    return form;
}

QWidget* SettingsAccountPane::buildSignedIn()
{
    auto* form = new GroupedForm(this);
    QVBoxLayout* identity = form->addSection({});
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 6, 0, 6);
    row->setSpacing(14);
    m_avatar = new AvatarDisc(form);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    m_title = new QLabel(form);
    // Name and email come from the account, and plain text keeps QLabel from reading markup in
    // them.
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(15, QFont::DemiBold));
    m_subtitle = GroupedForm::secondaryLabel({}, form);
    m_subtitle->setTextFormat(Qt::PlainText);
    // The stretches above and below centre the names beside the disc, also when the subtitle is
    // hidden.
    names->addStretch(1);
    names->addWidget(m_title);
    names->addWidget(m_subtitle);
    names->addStretch(1);
    row->addWidget(m_avatar);
    row->addLayout(names, 1);
    identity->addLayout(row);

    QVBoxLayout* manage = form->addSection({});
    auto* button = new QPushButton(tr("Manage account"), form);
    connect(button, &QPushButton::clicked, this,
            [this] { m_openURL(cloudSiteURL(QStringLiteral("/account"))); });
    manage->addWidget(button, 0, Qt::AlignLeft);
    return form;
}

void SettingsAccountPane::showAccount(const std::optional<Me>& me)
{
    if (!me) {
        m_states->setCurrentWidget(m_signedOut);
        return;
    }
    const QString name = me->user.name.value_or(QString());
    const QString email = me->user.email.value_or(QString());
    m_avatar->setLetter(avatarLetterOf(*me));
    // With a name and an email the title is the name and the subtitle the email; with an email
    // alone, it becomes the title and the subtitle is hidden.
    m_title->setText(me->user.name ? name : email);
    m_subtitle->setText(me->user.name && me->user.email ? email : QString());
    m_subtitle->setVisible(!m_subtitle->text().isEmpty());
    m_states->setCurrentWidget(m_signedIn);
}

bool SettingsAccountPane::showsSignedIn() const
{
    return m_states->currentWidget() == m_signedIn;
}

QString SettingsAccountPane::avatarLetter() const
{
    return m_avatar->letter();
}

QString SettingsAccountPane::title() const
{
    return m_title->text();
}

QString SettingsAccountPane::subtitle() const
{
    // isVisibleTo asks whether the label would show if its page did, so the answer does not depend
    // on the pane being on screen.
    return m_subtitle->isVisibleTo(m_signedIn) ? m_subtitle->text() : QString();
}

QString SettingsAccountPane::avatarLetterOf(const Me& me)
{
    const QString source = me.user.name.value_or(me.user.email.value_or(QString()));
    // Cutting at a grapheme boundary keeps a base letter and its combining accent, or a surrogate
    // pair, together: e followed by U+0301 gives end 2 and both units are kept. Empty text gives
    // -1 and so an empty letter.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, source);
    const qsizetype end = graphemes.toNextBoundary();
    return end <= 0 ? QString() : source.left(end).toUpper();
}

} // namespace parvel
