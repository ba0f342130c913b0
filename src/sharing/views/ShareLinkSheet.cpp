/*
 * Runs the dialog that turns the open document into a link. It has two faces, a form and a result,
 * and m_made decides which one shows. The controls write into m_o, and refresh() derives what the
 * widgets show from m_o, m_made, m_working, m_error and the sign-in state, so a change to any of
 * these has to be followed by it. Creating goes from createLink through the upload coroutine to
 * fillResult; revoking goes from confirmRevoke through revokeLink to revokeMade, which brings the
 * form back. Both coroutines check that the sheet still exists after waiting.
 */
#include "sharing/views/ShareLinkSheet.h"

#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sharing/ShareLinkTexts.h"
#include "sharing/ShareLinks.h"
#include "sharing/views/ShareLinkServices.h"
#include "sharing/views/ShareLinkWidgets.h"
#include "sharing/views/ShareLinksWindow.h"
#include "window/BrandButton.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

constexpr int kWidth = 520;
constexpr int kInset = 22;
// Both faces get this fixed width, 520 - 2 * 22 = 476, so the sheet stays equally wide when they
// swap.
constexpr int kInner = kWidth - 2 * kInset;

QPushButton* plainButton(const QString& text, QWidget* parent, bool flat = false)
{
    auto* button = new QPushButton(text, parent);
    // Return belongs to the sheet's main action, not to whichever button has the focus.
    button->setAutoDefault(false);
    button->setFlat(flat);
    return button;
}

// Style sheets take colours as text: red 255, green 128, blue 0 gives "#ff8000". Any transparency
// is dropped.
QString hexOf(const QColor& color)
{
    return color.name(QColor::HexRgb);
}

} // namespace

ShareLinkSheet::ShareLinkSheet(DocState& state, QString name, QWidget* parent)
    : QDialog(parent), m_state(&state), m_name(std::move(name)), m_o(initialOptions())
{
    setWindowTitle(tr("Share as a Link"));
    const ShareLinkServices& services = ShareLinkServices::shared();
    // Only the starting value; refreshSignedIn keeps it up to date from here on.
    m_signedIn = services.signedIn && services.signedIn();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(kInset, kInset, kInset, kInset);
    root->setSpacing(14);
    // The dialog follows its content's size hint, so it grows and shrinks as refresh() shows and
    // hides parts, and can't be resized by hand.
    root->setSizeConstraint(QLayout::SetFixedSize);
    // Both faces are built once and kept; refresh() shows one of them at a time.
    m_formFace = buildForm();
    m_resultFace = buildResult();
    root->addWidget(m_formFace);
    root->addWidget(m_resultFace);

    // A sign-in finishes in the browser, and the window doesn't always get the focus back after
    // it: the sheet follows the session itself, and looks again when the program comes forward.
    connect(&PDFAccount::shared().session(), &Session::changed, this,
            &ShareLinkSheet::refreshSignedIn);
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive)
                    refreshSignedIn();
            });
    // Has to come after both faces are built: it fills the controls and ends in refresh(), which
    // touches widgets of both and sets their first visibility.
    setOptions(m_o);
}

// Drops only the last suffix: "report.v2.pdf" gives "report.v2". A document without a file, or
// without a file name, is called "Document".
QString ShareLinkSheet::linkName(const DocState& state)
{
    if (state.fileURL() && !state.fileURL()->fileName().isEmpty())
        return QFileInfo(state.fileURL()->fileName()).completeBaseName();
    return tr("Document");
}

// The expiry times on offer, in days. setOptions looks values up among them, so a default outside
// this list would leave the box with nothing selected.
const QList<int>& ShareLinkSheet::dayChoices()
{
    static const QList<int> choices = {1, 7, 30};
    return choices;
}

// Used for a new sheet and again after a revoke. The values are given by position, so they must
// follow the order of the struct's fields. The 7 days are one of dayChoices(), which lets the box
// show them.
ShareLinkOptions ShareLinkSheet::initialOptions()
{
    return ShareLinkOptions{QString(), 7, true, false, false, QString()};
}

// Judges the text as it stands in m_o. refresh() uses it for the warning and the main button, and
// createLink asks again before it starts.
bool ShareLinkSheet::addressesValid() const
{
    return shareLinkAddressesValid(m_o.to);
}

// Lays out the signed-in part and the sign-in prompt one below the other; refresh() shows just one
// of them. Texts and states that depend on the options are left empty here and filled there.
QWidget* ShareLinkSheet::buildForm()
{
    auto* face = new QWidget(this);
    face->setFixedWidth(kInner);
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    titleRow->addWidget(shareLabel(tr("Share as a Link"), 19, Palette::ink, face, QFont::Black));
    titleRow->addStretch(1);
    m_myLinks = plainButton(tr("My Links"), face, true);
    connect(m_myLinks, &QAbstractButton::clicked, this, &ShareLinkSheet::showMine);
    titleRow->addWidget(m_myLinks);
    column->addLayout(titleRow);

    auto* name = new ElidedText(face);
    name->setFont(systemFont(12.5, QFont::Medium));
    QPalette body = name->palette();
    body.setColor(QPalette::WindowText, Palette::inkSoft.resolve(body));
    name->setPalette(body);
    name->setFullText(m_name);
    column->addWidget(name);

    // symbolRow hands its label back through the last argument, so that the text can be set
    // afterwards.
    QLabel* where = nullptr;
    column->addWidget(symbolRow(QStringLiteral("lock.shield"),
                                Palette::muted.resolve(face->palette()), 12, face, &where));
    const ShareLinkServices& services = ShareLinkServices::shared();
    where->setText(tr("To make the link, the PDF is uploaded to %1 and stored encrypted. It's "
                      "deleted when the link expires or you revoke it.")
                       .arg(services.serviceHost ? services.serviceHost() : QString()));

    // Signed in: the main button, the summary, a message and the options.
    m_signedInPart = new QWidget(face);
    auto* signedIn = new QVBoxLayout(m_signedInPart);
    signedIn->setContentsMargins(0, 0, 0, 0);
    signedIn->setSpacing(14);
    // refresh() changes this button's text, icon, busy look and enabled state; the text given here
    // is only the first one.
    m_create = new BrandButton(tr("Create Link"), 46, 13, Palette::brand, m_signedInPart);
    connect(m_create, &QAbstractButton::clicked, this, &ShareLinkSheet::createLink);
    signedIn->addWidget(m_create);
    m_summary = shareLabel(QString(), 12, Palette::muted, m_signedInPart);
    m_summary->setAlignment(Qt::AlignHCenter);
    signedIn->addWidget(m_summary);
    m_formErrorRow = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), Qt::red, 12,
                               m_signedInPart, &m_formError);
    signedIn->addWidget(m_formErrorRow);
    m_optionsToggle = new QToolButton(m_signedInPart);
    m_optionsToggle->setText(tr("Options"));
    m_optionsToggle->setCheckable(true);
    m_optionsToggle->setAutoRaise(true);
    m_optionsToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_optionsToggle->setFont(systemFont(13, QFont::DemiBold));
    // setShowOptions sets the button back only when it differs, and with its signals blocked, so
    // the two can't call each other in a circle.
    connect(m_optionsToggle, &QToolButton::toggled, this, &ShareLinkSheet::setShowOptions);
    signedIn->addWidget(m_optionsToggle, 0, Qt::AlignLeft);
    m_optionsForm = buildOptions(m_signedInPart);
    signedIn->addWidget(m_optionsForm);
    column->addWidget(m_signedInPart);

    // Signed out: why, and the way in.
    m_signInPrompt = new QWidget(face);
    auto* prompt = new QVBoxLayout(m_signInPrompt);
    prompt->setContentsMargins(0, 0, 0, 0);
    prompt->setSpacing(10);
    QLabel* why = shareLabel(tr("Sign in to your Ambrel account to share links. It's free."), 13,
                             Palette::ink, m_signInPrompt);
    why->setWordWrap(true);
    prompt->addWidget(why);
    m_signIn = new BrandButton(tr("Sign In…"), 40, 13, Palette::brand, m_signInPrompt);
    // Only starts the sign-in. The form changes later, when the session reports a change or the
    // program comes forward again.
    connect(m_signIn, &QAbstractButton::clicked, this, [] {
        const ShareLinkServices& services = ShareLinkServices::shared();
        if (services.signIn)
            services.signIn();
    });
    prompt->addWidget(m_signIn);
    column->addWidget(m_signInPrompt);

    auto* footer = new QHBoxLayout;
    auto* ask = new QToolButton(face);
    ask->setAutoRaise(true);
    ask->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ask->setIcon(Symbols::icon(QStringLiteral("signature"), Palette::brand));
    ask->setText(tr("Ask for Signatures Instead…"));
    // Only where requests for signatures are part of the program.
    ask->setEnabled(DocumentSheets::has(QStringLiteral("showRequestSign")));
    connect(ask, &QAbstractButton::clicked, this, &ShareLinkSheet::askForSignatures);
    m_askSignatures = ask;
    footer->addWidget(ask);
    footer->addStretch(1);
    QPushButton* cancel = plainButton(tr("Cancel"), face);
    connect(cancel, &QAbstractButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    column->addLayout(footer);
    return face;
}

// Each control writes its own field of m_o and then calls refresh(), so m_o holds what the person
// sees. The other direction, from m_o to the controls, is setOptions, which blocks these signals.
QWidget* ShareLinkSheet::buildOptions(QWidget* parent)
{
    auto* form = new QWidget(parent);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(10);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(10);
    const auto rowLabel = [form](const QString& text) {
        QLabel* label = shareLabel(text, 12.5, Palette::ink, form);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return label;
    };
    m_days = new QComboBox(form);
    m_days->setFixedWidth(140);
    m_days->setAccessibleName(tr("Expires after"));
    // The number of days goes along as item data, so it is never read back from the translated
    // text.
    for (const int days : dayChoices())
        m_days->addItem(shareLinkDaysText(days), days);
    // Connected only after the items are in: adding the first one makes it current, which would
    // set the days to 1 and call refresh() before the warning and the check boxes exist.
    connect(m_days, &QComboBox::currentIndexChanged, this, [this](int index) {
        // An empty selection reports -1; the days in m_o then stay as they are.
        if (index < 0)
            return;
        m_o.days = m_days->itemData(index).toInt();
        refresh();
    });
    grid->addWidget(rowLabel(tr("Expires after")), 0, 0);
    grid->addWidget(m_days, 0, 1, Qt::AlignLeft);

    m_password = new QLineEdit(form);
    m_password->setEchoMode(QLineEdit::Password);
    m_password->setPlaceholderText(tr("None"));
    m_password->setFixedWidth(220);
    m_password->setAccessibleName(tr("Password"));
    // Besides storing the text, this lets refresh() lock the public box as soon as there is a
    // password and free it when the field is emptied.
    connect(m_password, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_o.password = text;
        refresh();
    });
    grid->addWidget(rowLabel(tr("Password")), 1, 0);
    grid->addWidget(m_password, 1, 1, Qt::AlignLeft);

    m_to = new QLineEdit(form);
    m_to->setPlaceholderText(tr("Emails, separated by commas (optional)"));
    m_to->setAccessibleName(tr("Send to"));
    connect(m_to, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_o.to = text;
        refresh();
    });
    grid->addWidget(rowLabel(tr("Send to")), 2, 0);
    grid->addWidget(m_to, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);

    m_addressWarning = plainLabel(tr("Check the email addresses."), 11.5, Qt::red, form);
    column->addWidget(m_addressWarning);

    m_viewOnly = new QCheckBox(tr("View only (no download)"), form);
    // The box says the opposite of the field: ticked means allowDownload is false. setOptions
    // turns it round in the same way.
    connect(m_viewOnly, &QCheckBox::toggled, this, [this](bool on) {
        m_o.allowDownload = !on;
        refresh();
    });
    m_notify = new QCheckBox(tr("Notify me when it's opened"), form);
    connect(m_notify, &QCheckBox::toggled, this, [this](bool on) {
        m_o.notifyMe = on;
        refresh();
    });
    m_public = new QCheckBox(tr("Public link: search engines may list it"), form);
    connect(m_public, &QCheckBox::toggled, this, [this](bool on) {
        m_o.listed = on;
        refresh();
    });
    for (QCheckBox* box : {m_viewOnly, m_notify, m_public}) {
        box->setFont(systemFont(12));
        column->addWidget(box);
    }

    // Shown by refresh() while a password is set, to explain why the public box is greyed out.
    m_note = shareLabel(tr("A public link can't have a password."), 11.5, Palette::muted, form);
    column->addWidget(m_note);
    m_publicWarningRow = symbolRow(QStringLiteral("exclamationmark.triangle.fill"),
                                   shareOrange.resolve(form->palette()), 11.5, form,
                                   &m_publicWarning);
    m_publicWarning->setText(tr("Anyone could find this PDF through a search engine without "
                                "being sent the link. Only for documents meant for everyone."));
    column->addWidget(m_publicWarningRow);
    return form;
}

// Holds only the fixed parts. The link, its code, the summary and the address line come from
// fillResult once there is a link, and this face stays hidden until then.
QWidget* ShareLinkSheet::buildResult()
{
    auto* face = new QWidget(this);
    face->setFixedWidth(kInner);
    auto* column = new QVBoxLayout(face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    const QColor green = Palette::green.resolve(face->palette());
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* check = new QLabel(face);
    check->setPixmap(Symbols::icon(QStringLiteral("checkmark.circle.fill"), green).pixmap(22, 22));
    titleRow->addWidget(check);
    titleRow->addWidget(plainLabel(tr("Your link is ready"), 19, green, face, QFont::Black), 1);
    column->addLayout(titleRow);

    auto* linkRow = new QHBoxLayout;
    linkRow->setSpacing(8);
    m_linkText = new ElidedText(face);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_linkText->setFont(mono);
    m_linkText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_linkText->setMinimumHeight(32);
    m_linkText->setContentsMargins(10, 0, 10, 0);
    m_linkText->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: "
                                             "8px; }")
                                  .arg(hexOf(Palette::chip.resolve(face->palette())),
                                       hexOf(Palette::ink.resolve(face->palette()))));
    linkRow->addWidget(m_linkText, 1);
    m_copy = plainButton(tr("Copy"), face);
    // A shortcut of its own: the button's would go each time its text turns to "Copied".
    auto* copyKeys = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C), face);
    connect(copyKeys, &QShortcut::activated, this, &ShareLinkSheet::copyLink);
    m_copy->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                         "border-radius: 6px; padding: 6px 14px; font-weight: 600; }"
                                         "QPushButton:disabled { background: %2; }")
                              .arg(hexOf(Palette::brand.resolve(face->palette())),
                                   hexOf(Palette::faint.resolve(face->palette()))));
    connect(m_copy, &QAbstractButton::clicked, this, &ShareLinkSheet::copyLink);
    linkRow->addWidget(m_copy);
    m_open = plainButton(tr("Open"), face);
    // The button outlives a revoked link, so the link is looked up at the click and not captured.
    connect(m_open, &QAbstractButton::clicked, this, [this] {
        if (m_made)
            openShareLink(*m_made);
    });
    linkRow->addWidget(m_open);
    column->addLayout(linkRow);

    auto* details = new QHBoxLayout;
    details->setSpacing(16);
    // An empty holder that keeps the code's place in the layout; fillResult puts a new view into
    // it for each link and hides it when there is none.
    m_qrSlot = new QWidget(face);
    auto* slot = new QVBoxLayout(m_qrSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    details->addWidget(m_qrSlot, 0, Qt::AlignTop);
    auto* text = new QVBoxLayout;
    text->setSpacing(6);
    m_resultSummary = shareLabel(QString(), 12.5, Palette::ink, face, QFont::Medium);
    m_resultSummary->setWordWrap(true);
    text->addWidget(m_resultSummary);
    QLabel* anyone = shareLabel(tr("Anyone with the link can open it until it expires. Scan the "
                                   "code to open it on a phone."),
                                12, Palette::muted, face);
    anyone->setWordWrap(true);
    text->addWidget(anyone);
    m_resultPublic =
        shareLabel(tr("Public: search engines may list it."), 12, shareOrange, face);
    text->addWidget(m_resultPublic);
    m_emailed = shareLabel(QString(), 12, Palette::muted, face);
    m_emailed->setWordWrap(true);
    text->addWidget(m_emailed);
    text->addStretch(1);
    details->addLayout(text, 1);
    column->addLayout(details);

    // The result has its own error row, since the form's is hidden along with its face. A failed
    // revoke shows up here.
    m_resultErrorRow = symbolRow(QStringLiteral("exclamationmark.triangle.fill"), Qt::red, 12,
                                 face, &m_resultError);
    column->addWidget(m_resultErrorRow);

    auto* footer = new QHBoxLayout;
    m_revoke = plainButton(tr("Revoke Link…"), face);
    QPalette red = m_revoke->palette();
    red.setColor(QPalette::ButtonText, Palette::red.resolve(red));
    m_revoke->setPalette(red);
    connect(m_revoke, &QAbstractButton::clicked, this, &ShareLinkSheet::confirmRevoke);
    footer->addWidget(m_revoke);
    QPushButton* mine = plainButton(tr("My Links"), face, true);
    connect(mine, &QAbstractButton::clicked, this, &ShareLinkSheet::showMine);
    footer->addWidget(mine);
    footer->addStretch(1);
    QPushButton* done = plainButton(tr("Done"), face);
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    column->addLayout(footer);
    return face;
}

QAbstractButton* ShareLinkSheet::createButton() const
{
    return m_create;
}

QAbstractButton* ShareLinkSheet::signInButton() const
{
    return m_signIn;
}

// Follows the same test as refresh(), so it gives the label on the face that is showing.
QLabel* ShareLinkSheet::errorLabel() const
{
    return m_made ? m_resultError : m_formError;
}

// Takes over a whole set of options, then brings the controls in line. The signal blockers last
// until the end of the function, so the one refresh() at the end replaces one for each control.
void ShareLinkSheet::setOptions(const ShareLinkOptions& options)
{
    m_o = options;
    // The controls show the options; their own signals would only write the same values back.
    const QSignalBlocker days(m_days), password(m_password), to(m_to), viewOnly(m_viewOnly),
        notify(m_notify), listed(m_public);
    // findData gives -1 for a number of days that isn't on offer. The box then shows nothing
    // selected, while m_o keeps the number.
    const int index = m_days->findData(options.days);
    m_days->setCurrentIndex(index);
    // Setting the same text again would still move the cursor to the end and drop the undo
    // history, so equal text is left alone.
    if (m_password->text() != options.password)
        m_password->setText(options.password);
    if (m_to->text() != options.to)
        m_to->setText(options.to);
    m_viewOnly->setChecked(!options.allowDownload);
    m_notify->setChecked(options.notifyMe);
    m_public->setChecked(options.listed);
    refresh();
}

// Reached from the button and from code. When the button was clicked it already has the new state,
// and only the flag and the view are left to update.
void ShareLinkSheet::setShowOptions(bool shown)
{
    m_showOptions = shown;
    if (m_optionsToggle->isChecked() != shown) {
        const QSignalBlocker blocker(m_optionsToggle);
        m_optionsToggle->setChecked(shown);
    }
    refresh();
}

// Sets the widgets from the state and changes no state itself, so it can be called any number of
// times and after any change.
void ShareLinkSheet::refresh()
{
    const bool result = m_made.has_value();
    m_formFace->setVisible(!result);
    m_resultFace->setVisible(result);

    // The form face.
    m_myLinks->setEnabled(m_signedIn);
    m_signedInPart->setVisible(m_signedIn);
    m_signInPrompt->setVisible(!m_signedIn);
    const bool valid = addressesValid();
    m_create->setText(m_working ? tr("Making the link…") : tr("Create Link"));
    m_create->setBusy(m_working);
    m_create->setIcon(m_working ? QIcon() : Symbols::icon(QStringLiteral("link"), Qt::white));
    // m_madeUnseen stands for a link that was made but couldn't be shown. The button stays off
    // then, because another try would make a second link.
    m_create->setEnabled(!m_working && valid && !m_madeUnseen);
    // There is no expiry date before the link exists, so the summary gets the number of days.
    // fillResult does the reverse: it passes the date and 0 days.
    m_summary->setText(shareLinkSummary(m_o.listed, !m_o.password.isEmpty(), m_o.allowDownload,
                                        std::nullopt, m_o.days, false));
    // One m_error serves both faces, and each shows it only while it is the visible one.
    m_formErrorRow->setVisible(!result && m_error.has_value());
    if (m_error)
        m_formError->setText(*m_error);
    m_optionsToggle->setArrowType(m_showOptions ? Qt::DownArrow : Qt::RightArrow);
    m_optionsForm->setVisible(m_showOptions);
    m_addressWarning->setVisible(!valid);
    // A link is either public or protected by a password, so any password text locks the box.
    m_public->setEnabled(m_o.password.isEmpty());
    m_note->setVisible(!m_o.password.isEmpty());
    m_publicWarningRow->setVisible(m_o.password.isEmpty() && m_o.listed);

    // The result face.
    if (result) {
        // Copying and opening need a web address. Revoking goes by the link's id, so it only waits
        // for work in progress.
        const bool web = m_made->webURL().has_value();
        m_copy->setText(m_copied ? tr("Copied") : tr("Copy"));
        m_copy->setEnabled(web);
        m_open->setEnabled(web);
        m_revoke->setEnabled(!m_working);
        m_resultErrorRow->setVisible(m_error.has_value());
        if (m_error)
            m_resultError->setText(*m_error);
    }
}

// Called once for each new link and kept out of refresh(), which runs far more often and would
// rebuild the code every time.
void ShareLinkSheet::fillResult()
{
    if (!m_made)
        return;
    m_linkText->setFullText(m_made->url);
    // A sheet can make another link after a revoke, so the code of the one before may still be
    // here. Clearing the pointer also hides the slot when the new link gets no code.
    if (m_qr) {
        m_qr->deleteLater();
        m_qr = nullptr;
    }
    // Only a web address becomes a code a phone would open.
    if (m_made->webURL()) {
        const QImage code = ShareLinks::qrImage(m_made->url);
        if (!code.isNull()) {
            m_qr = new QRCodeView(code, 120, m_qrSlot);
            m_qrSlot->layout()->addWidget(m_qr);
        }
    }
    m_qrSlot->setVisible(m_qr != nullptr);
    m_resultSummary->setText(shareLinkSummary(m_made->listed, m_made->hasPassword,
                                              m_made->allowDownload, m_made->expiresAt, 0, true));
    m_resultPublic->setVisible(m_made->listed);
    // The trimmed copy only decides whether the line is shown: three spaces count as no addresses.
    // The line itself shows the text as it was typed.
    QString to = m_o.to;
    while (!to.isEmpty() && (to.front() == u' ' || to.front() == u'\t'))
        to.remove(0, 1);
    while (!to.isEmpty() && (to.back() == u' ' || to.back() == u'\t'))
        to.chop(1);
    m_emailed->setVisible(!to.isEmpty());
    m_emailed->setText(tr("The link was emailed to: %1").arg(m_o.to));
}

// The main button and the Return key both end up here, so the conditions that disable the button
// are checked again.
void ShareLinkSheet::createLink()
{
    if (m_working || m_madeUnseen || !addressesValid())
        return;
    const ShareLinkServices& services = ShareLinkServices::shared();
    // Asks the service instead of trusting m_signedIn, which may lag behind. If the session has
    // ended, the form turns to the sign-in prompt and nothing is uploaded.
    if (!services.signedIn || !services.signedIn()) {
        m_signedIn = false;
        refresh();
        return;
    }
    // A document that is gone, a snapshot that throws and an empty one all lead to the same
    // general failure message. m_working isn't set yet, so the person can try again at once.
    QByteArray pdf;
    try {
        if (m_state)
            pdf = m_state->file()->snapshot();
    } catch (const std::exception&) {
        pdf.clear();
    }
    if (pdf.isEmpty()) {
        m_error = ShareLinkError::messageFor(ShareLinkError::Kind::failed);
        refresh();
        return;
    }
    // Set before the upload starts, so a second click or Return is turned away by the first check
    // above. The upload clears it when it ends.
    m_working = true;
    m_error.reset();
    refresh();
    upload(std::move(pdf));
}

// Fetches the token, creates the link and reports back to the sheet. Every outcome except a closed
// sheet ends with m_working cleared, a refresh and createFinished.
QCoro::Task<> ShareLinkSheet::upload(QByteArray pdf)
{
    // The upload goes on when the sheet is closed meanwhile: what it needs afterwards is copied.
    QPointer<ShareLinkSheet> self(this);
    const QString name = m_name;
    ShareLinkOptions options = m_o;
    ShareLinkServices services = ShareLinkServices::shared();
    std::optional<ShareLinkItem> made;
    QString failure;
    bool unseen = false;
    try {
        auto fetchingToken = services.bearer();
        const std::optional<QString> token = co_await std::move(fetchingToken);
        // The options as they are now: the person may have changed them while the token came.
        if (self)
            options = m_o;
        // The same name serves as the file's name and as the link's title.
        auto creating = services.create(std::move(pdf), name, name, options, token);
        made = co_await std::move(creating);
    } catch (const ShareLinkError& error) {
        // This kind means the link exists on the service although its address never arrived, which
        // is why it is told apart from plain failures.
        unseen = error.kind() == ShareLinkError::Kind::madeNotShown;
        failure = error.message();
    } catch (const std::exception& error) {
        failure = shareLinkFailureText(error);
    }
    // With the sheet gone, no member may be touched and no signal sent; the outcome is dropped.
    if (!self)
        co_return;
    m_working = false;
    if (made) {
        // m_made has to be set first, since fillResult and copyLink both read it. The new link
        // lands on the clipboard without a click, unless it isn't a web address.
        m_made = std::move(made);
        fillResult();
        copyLink();
    } else {
        m_error = failure;
        // Once set, the flag survives later failures of other kinds.
        m_madeUnseen = m_madeUnseen || unseen;
    }
    refresh();
    // Sent last, so whoever listens finds the sheet in its final state.
    emit createFinished();
}

// Serves the button, the shortcut and a finished upload. "Copied" appears only when something
// really went to the clipboard.
void ShareLinkSheet::copyLink()
{
    if (!m_made || !copyShareLink(*m_made))
        return;
    // With copies at 0 ms and 1000 ms, the first wait turns the text back at 1500 ms. The sheet is
    // the timer's context, so closing it cancels the wait.
    m_copied = true;
    // Each copy has its own wait: a second copy doesn't make "Copied" last longer.
    QTimer::singleShot(1500, this, [this] {
        m_copied = false;
        refresh();
    });
    refresh();
}

// m_question keeps a second click from asking twice while the first question is open.
void ShareLinkSheet::confirmRevoke()
{
    if (!m_made || m_working || m_question)
        return;
    // The answer comes later through the callback, which first forgets the question so that it can
    // be asked again, for example after a failed revoke.
    m_question = askToRevokeLink(this, [this](bool revoke) {
        m_question.clear();
        if (revoke)
            revokeLink();
    });
}

void ShareLinkSheet::revokeLink()
{
    // Checked again because time has passed between the question and the answer.
    if (!m_made || m_working)
        return;
    m_working = true;
    // A message left by an earlier attempt would read as this one's outcome.
    m_error.reset();
    refresh();
    // The id goes in as a copy: the coroutine keeps its own and doesn't depend on m_made or the
    // sheet while it waits.
    revokeMade(m_made->id);
}

// revokeShareLink turns standard exceptions into text, so there is no try here: no value means the
// link is gone.
QCoro::Task<> ShareLinkSheet::revokeMade(QString id)
{
    QPointer<ShareLinkSheet> self(this);
    ShareLinkServices services = ShareLinkServices::shared();
    auto revoking = revokeShareLink(services, id);
    const std::optional<QString> failure = co_await std::move(revoking);
    const bool revoked = !failure;
    if (!self)
        co_return;
    m_working = false;
    if (revoked) {
        // Must come before setOptions, whose refresh() reads m_made to bring the form back. The
        // fresh options also keep the old link's password and addresses out of the next one.
        m_made.reset();
        m_copied = false;
        setOptions(initialOptions());
    } else {
        // m_made stays, so the result face remains with the message below the link, and the person
        // can try again.
        m_error = *failure;
    }
    refresh();
    emit revokeFinished();
}

// Two signals lead here and often nothing has changed, so an unchanged state ends it before any
// widget is touched.
void ShareLinkSheet::refreshSignedIn()
{
    const ShareLinkServices& services = ShareLinkServices::shared();
    const bool now = services.signedIn && services.signedIn();
    if (now == m_signedIn)
        return;
    m_signedIn = now;
    refresh();
}

// Both "My Links" buttons come here, and m_mine keeps them from opening a second window over the
// first. open() returns at once, so the window deletes itself on closing.
void ShareLinkSheet::showMine()
{
    if (m_mine)
        return;
    auto* mine = new ShareLinksWindow(this);
    mine->setAttribute(Qt::WA_DeleteOnClose);
    m_mine = mine;
    mine->open();
}

void ShareLinkSheet::askForSignatures()
{
    if (!DocumentSheets::has(QStringLiteral("showRequestSign")))
        return;
    // Copied before the sheet closes, since closing may delete the sheet and m_state with it.
    // After reject() only this local is used, and the request is made on the document, not on the
    // sheet.
    const QPointer<DocState> state = m_state;
    reject();
    if (state)
        state->setShowRequestSign(true);
}

// Return does the main action of the visible face: it closes the result or creates the link,
// wherever the focus is.
void ShareLinkSheet::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Enter on the number pad carries the keypad modifier, which is ignored here. With Ctrl, Shift
    // or Alt held, the key goes on to QDialog.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (m_made)
            accept();
        else if (m_signedIn && m_create->isEnabled())
            createLink();
        // Return is used up even when nothing could be done, so QDialog doesn't press a default
        // button instead.
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace parvel
