/*
 * Builds the signing dialog and carries one signing through from the button to the written file.
 * signAndSave() collects everything a signing needs into a Job, placeThenSign() may first have a
 * worker thread look for room on the page, and runSigning() then has the text engine prepare the
 * PDF, fills in the signature and writes the copy. The Job is passed by value and reaches the
 * sheet and the document through QPointers, so both may go away between steps. Widgets follow the
 * member state through refresh(), which has to run after each change to that state. m_working
 * spans the whole signing, while m_placing spans the page reading alone.
 */
#include "signatures/CertificateSignSheet.h"

#include "document/DocState.h"
#include "document/PendingInput.h"
#include "document/SignedSaves.h"
#include "pdf/Error.h"
#include "pdf/TextPage.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/SoftButton.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QThreadPool>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {
namespace {

using nlohmann::json;

// Pixel sizes are whole numbers in QFont, so fractions are rounded: 12.5 becomes 13.
QFont systemFont(double pixels, QFont::Weight weight = QFont::Normal)
{
    QFont font;
    font.setPixelSize(qRound(pixels));
    font.setWeight(weight);
    return font;
}

QLabel* mutedLabel(const QString& text, double pixels, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setFont(systemFont(pixels));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Palette::muted.resolve(palette));
    label->setPalette(palette);
    return label;
}

// Writes the file in one step: a temporary file beside it, renamed over it once complete, so a
// failed write leaves neither half a file nor a damaged earlier one.
void writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    // The commit is checked as well, because flushing and renaming can still fail after every byte
    // was accepted. Throwing before it makes QSaveFile drop its temporary file.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        throw Failure(out.errorString());
}

QString unreadableMessage()
{
    return CertificateSignSheet::tr("The PDF couldn't be read.");
}

QString closedMessage()
{
    return CertificateSignSheet::tr("The document was closed.");
}

// A visible signature's size, and how far in from the page's corner it goes at the least.
constexpr double kInset = 40, kWidth = 220, kHeight = 56;

} // namespace

// Clear of the text, so that it doesn't cover a footer, a page number or the last lines of text.
// The lower-left corner, 40 points in, when the page has no free place there or can't be read.
QRectF CertificateSignSheet::freeSpotNearFoot(const pdf::Page& page)
{
    // Rectangles here are in page space, where y grows upwards, so QRectF's top() is the lower
    // edge of the page. On a crop box of 612 by 792 at the origin, the search tries y from 40 to
    // 208 in steps of 4, at x 40 and x 352.
    constexpr double kStep = 4, kClearance = 4;
    QRectF crop;
    QList<QRectF> text;
    try {
        crop = page.cropBox();
    } catch (const pdf::Error&) {
        // Without a crop box the page's origin is unknown, so the inset is counted from zero.
        return QRectF(kInset, kInset, kWidth, kHeight);
    }
    const QRectF fallback(crop.left() + kInset, crop.top() + kInset, kWidth, kHeight);
    try {
        const pdf::TextPage lines = pdf::TextPage::load(page);
        // Each line is normalized first, since growing a rectangle of negative width or height
        // would shrink it. The margin then keeps the signature 4 points away: a line from y 36 to
        // 48 blocks 32 to 52, so the lowest free spot above it starts at 52.
        for (const pdf::TextLine& line : lines.lines())
            text << line.rect.normalized().adjusted(-kClearance, -kClearance, kClearance,
                                                    kClearance);
    } catch (const pdf::Error&) {
        return fallback;
    }
    const auto isFree = [&text](const QRectF& spot) {
        // Rectangles that merely share an edge don't intersect in Qt, so a spot may touch the
        // grown outline of a line. A page without text lines leaves every spot free.
        return std::none_of(text.begin(), text.end(),
                            [&spot](const QRectF& line) { return line.intersects(spot); });
    };
    // Up to the lower third of the page: higher than that it would sit inside the text.
    const double highest = crop.top() + crop.height() / 3;
    // The whole box has to fit below the limit, not just its lower edge. On a page too low for
    // that the loop never runs and the fallback is returned. At each height the left side is tried
    // before the right, so the lowest spot wins and left wins a tie.
    for (double y = crop.top() + kInset; y + kHeight <= highest; y += kStep) {
        for (const double x : {crop.left() + kInset, crop.right() - kInset - kWidth}) {
            const QRectF spot(x, y, kWidth, kHeight);
            if (isFree(spot))
                return spot;
        }
    }
    return fallback;
}

void to_json(json& j, const CertificateSignSheet::Spec& spec)
{
    // Page and name are written every time. The optional parts are left out when unset instead of
    // being written as null, so a missing "rect" is what tells of an invisible signature.
    j = json{{"page", spec.page}, {"name", spec.name.toStdString()}};
    if (spec.rect)
        j["rect"] = json{{"x", spec.rect->x},
                         {"y", spec.rect->y},
                         {"width", spec.rect->width},
                         {"height", spec.rect->height}};
    if (spec.reason)
        j["reason"] = spec.reason->toStdString();
    if (spec.location)
        j["location"] = spec.location->toStdString();
}

CertificateSignSheet::CertificateSignSheet(DocState& state, QString name, QWidget* parent)
    : QDialog(parent), m_state(&state), m_name(std::move(name)), m_hooks(defaultHooks())
{
    setWindowTitle(tr("Sign with a certificate"));
    // The order matters: refresh() uses the widgets that build() makes. The certificates aren't
    // read yet at this point; that waits for the sheet to be shown.
    build();
    refresh();
}

CertificateSignSheet::~CertificateSignSheet()
{
    // A hostile page being read for the place doesn't go on after the sheet.
    m_placeStop.stop();
}

CertificateSignSheet::Hooks CertificateSignSheet::defaultHooks()
{
    Hooks hooks;
    hooks.askSavePath = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, tr("Save As"), suggested,
                                            tr("PDF documents (*.pdf)"));
    };
    hooks.askP12File = [](QWidget* parent) {
        return QFileDialog::getOpenFileName(parent, tr("Use a .p12 / .pfx file…"), QDir::homePath(),
                                            tr("Certificates (*.p12 *.pfx)"));
    };
    return hooks;
}

void CertificateSignSheet::install(std::function<void(const QString& path)> reveal)
{
    DocumentSheets::install(QStringLiteral("showCertSign"),
                            [reveal](DocState& state, const QString& name, QWidget* parent) {
                                auto* sheet = new CertificateSignSheet(state, name, parent);
                                // The default hooks have no way to show a written file, so
                                // `reveal` is added here. When it stays empty, runSigning() skips
                                // that step.
                                Hooks hooks = defaultHooks();
                                hooks.reveal = reveal;
                                sheet->setHooks(std::move(hooks));
                                return sheet;
                            });
}

void CertificateSignSheet::build()
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);
    // With the width fixed, the adjustSize() in refresh() changes the height alone as rows come
    // and go.
    setFixedWidth(470);

    auto* title = new QLabel(tr("Sign with a certificate"), this);
    title->setFont(systemFont(19, QFont::Black));
    column->addWidget(title);
    column->addWidget(mutedLabel(
        tr("A digital signature proves who signed and that the file wasn't changed afterwards. "
           "It's added last, to a new copy: any later edit would break it."),
        12, this));
    // What other readers will call it: a plain CMS signature, not a PAdES one, since it carries
    // no signing-certificate attribute.
    column->addWidget(mutedLabel(
        tr("The signature is a CMS detached signature (adbe.pkcs7.detached)."), 12, this));

    // This computer has no system-wide store of certificates: the sheet knows only the
    // identities the person asked it to remember.
    m_noCertificate =
        new QLabel(tr("No remembered signing certificate. Use a .p12 / .pfx file."), this);
    m_noCertificate->setFont(systemFont(12.5, QFont::DemiBold));
    column->addWidget(m_noCertificate);

    m_pickerRow = new QWidget(this);
    auto* pickerLayout = new QHBoxLayout(m_pickerRow);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    auto* pickerTitle = new QLabel(tr("Certificate"), m_pickerRow);
    m_picker = new QComboBox(m_pickerRow);
    pickerTitle->setBuddy(m_picker);
    pickerLayout->addWidget(pickerTitle);
    pickerLayout->addWidget(m_picker, 1);
    auto* forget = new QPushButton(tr("Forget"), m_pickerRow);
    // Push buttons in a QDialog are auto-default, so Enter would press this one while it has the
    // focus. Turning that off leaves Enter to the Sign button.
    forget->setAutoDefault(false);
    forget->setToolTip(tr("Remove this certificate and its private key from this computer"));
    connect(forget, &QPushButton::clicked, this, &CertificateSignSheet::forgetChosen);
    pickerLayout->addWidget(forget);
    column->addWidget(m_pickerRow);
    // The index is -1 when nothing is selected, hence the range check. Entries of the picker and
    // of m_ids share the same order, which is what lets the index stand for an identity.
    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        m_chosen = index >= 0 && index < m_ids.size()
                       ? std::optional<DigitalSignature::Identity>(m_ids[index])
                       : std::nullopt;
        refresh();
    });

    auto* fileRow = new QHBoxLayout;
    auto* fileButton = new SoftButton(tr("Use a .p12 / .pfx file…"), AppPalette::softFill,
                                      AppPalette::softText, this);
    connect(fileButton, &QAbstractButton::clicked, this, &CertificateSignSheet::pickP12File);
    m_fileName = new QLabel(this);
    m_fileName->setFont(systemFont(12));
    fileRow->addWidget(fileButton);
    fileRow->addWidget(m_fileName, 1);
    column->addLayout(fileRow);

    m_password = new QLineEdit(this);
    m_password->setPlaceholderText(tr("Its password"));
    m_password->setEchoMode(QLineEdit::Password);
    column->addWidget(m_password);
    m_remember = new QCheckBox(tr("Remember this identity"), this);
    m_remember->setToolTip(tr("Keeps the certificate and its private key in this computer's "
                              "keyring, so the next signing needs neither the file nor its "
                              "password"));
    column->addWidget(m_remember);
    m_reason = new QLineEdit(this);
    m_reason->setPlaceholderText(tr("Reason (optional), e.g. I approve this document"));
    column->addWidget(m_reason);
    m_location = new QLineEdit(this);
    m_location->setPlaceholderText(tr("Place (optional)"));
    column->addWidget(m_location);

    m_visible = new QCheckBox(tr("Show the signature on the page"), this);
    // Checked before the signal is connected: refresh() also touches the hint, the error row and
    // the Sign button, none of which exist yet.
    m_visible->setChecked(true);
    connect(m_visible, &QCheckBox::toggled, this, &CertificateSignSheet::refresh);
    column->addWidget(m_visible);
    m_hint = mutedLabel(QString(), 11, this);
    column->addWidget(m_hint);
    m_placingNote = mutedLabel(tr("Finding a free place on the page for the signature…"), 11, this);
    column->addWidget(m_placingNote);
    // The hint names the selected mark or the foot of the page, so it has to follow the selection
    // while the sheet is open.
    if (m_state)
        connect(m_state.data(), &DocState::selectedChanged, this, &CertificateSignSheet::refresh);

    // Said before anything is written: the earlier signers' signatures won't hold in the copy.
    m_signaturesLost = new QWidget(this);
    auto* lostLayout = new QHBoxLayout(m_signaturesLost);
    lostLayout->setContentsMargins(0, 0, 0, 0);
    auto* lostIcon = new QLabel(m_signaturesLost);
    lostIcon->setPixmap(
        Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), Palette::red)
            .pixmap(14, 14));
    const bool redacted = m_state && m_state->file() && m_state->file()->pdf().wasRedacted();
    auto* lostText = new QLabel(
        redacted ? tr("This document is signed. To remove the redacted content for good, the "
                      "signed copy is written whole, and the earlier signatures will no longer "
                      "be valid in it.")
                 : tr("This document is signed, but its file can't take an addition. The signed "
                      "copy is written whole, and the earlier signatures will no longer be valid "
                      "in it."),
        m_signaturesLost);
    lostText->setWordWrap(true);
    lostText->setFont(systemFont(12));
    lostLayout->addWidget(lostIcon, 0, Qt::AlignTop);
    lostLayout->addWidget(lostText, 1);
    // Decided once while the sheet is built; refresh() leaves this row alone.
    m_signaturesLost->setVisible(m_state && m_state->file() &&
                                 signingBreaksSignatures(*m_state->file()));
    column->addWidget(m_signaturesLost);

    m_errorRow = new QWidget(this);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(
        Symbols::icon(QStringLiteral("exclamationmark.triangle.fill"), Palette::red)
            .pixmap(14, 14));
    m_errorText = new QLabel(m_errorRow);
    m_errorText->setWordWrap(true);
    m_errorText->setFont(systemFont(12));
    QPalette red = m_errorText->palette();
    red.setColor(QPalette::WindowText, Palette::red.resolve(red));
    m_errorText->setPalette(red);
    errorLayout->addWidget(errorIcon, 0, Qt::AlignTop);
    errorLayout->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_sign = new QPushButton(tr("Sign and Save As…"), this);
    m_sign->setDefault(true);
    connect(m_sign, &QPushButton::clicked, this, &CertificateSignSheet::signAndSave);
    buttons->addWidget(cancel);
    buttons->addWidget(m_sign);
    column->addLayout(buttons);
}

void CertificateSignSheet::refresh()
{
    const bool fileChosen = !m_p12Path.isEmpty();
    // This note is for the case with nothing to sign with: no remembered identity and no file
    // chosen.
    m_noCertificate->setVisible(m_ids.isEmpty() && !fileChosen);
    m_pickerRow->setVisible(!m_ids.isEmpty());
    m_fileName->setText(fileChosen ? QFileInfo(m_p12Path).fileName() : QString());
    m_password->setVisible(fileChosen);
    m_remember->setVisible(fileChosen);
    m_hint->setVisible(m_visible->isChecked() && !m_placing);
    m_placingNote->setVisible(m_placing);
    m_hint->setText(m_state && m_state->selected()
                        ? tr("It goes where the selected mark is.")
                        : tr("It goes at the bottom of the page shown. Select a signature or "
                             "shape first to put it there."));
    m_errorRow->setVisible(bool(m_error));
    m_errorText->setText(m_error.value_or(QString()));
    // Signing needs an identity from either source, and no signing may be under way. A wrong file
    // password isn't known here and comes to light in signAndSave().
    m_sign->setEnabled(!m_working && (m_chosen || fileChosen));
    adjustSize();
}

void CertificateSignSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Each show event reads the keyring again and puts the choice back to the first identity.
    loadIdentities();
}

void CertificateSignSheet::loadIdentities()
{
    m_ids = DigitalSignature::keychainIdentities();
    m_chosen =
        m_ids.isEmpty() ? std::nullopt : std::optional<DigitalSignature::Identity>(m_ids.first());
    // Clearing and filling the picker changes its index, and the handler from build() would then
    // reset m_chosen and refresh a half-filled sheet. The signals are held back because m_chosen
    // was already set above.
    const QSignalBlocker quiet(m_picker);
    m_picker->clear();
    for (const DigitalSignature::Identity& identity : std::as_const(m_ids))
        m_picker->addItem(identity.issuer.isEmpty()
                              ? identity.name
                              : identity.name + QStringLiteral(" · ") + identity.issuer);
    m_picker->setCurrentIndex(m_ids.isEmpty() ? -1 : 0);
    refresh();
}

void CertificateSignSheet::forgetChosen()
{
    // Nothing is chosen when the keyring gave no identities, so there is nothing to remove. After
    // a successful removal the list is read anew and the choice moves to the first one left.
    if (!m_chosen)
        return;
    if (!DigitalSignature::forgetIdentity(m_chosen->id)) {
        setError(tr("The certificate couldn't be removed from the keyring."));
        return;
    }
    loadIdentities();
}

void CertificateSignSheet::pickP12File()
{
    if (!m_hooks.askP12File)
        return;
    const QString path = m_hooks.askP12File(this);
    // An empty path means the file dialog was cancelled, and a file chosen earlier then stays
    // chosen.
    if (!path.isEmpty())
        chooseP12File(path);
}

void CertificateSignSheet::chooseP12File(const QString& path)
{
    // From here on the file takes precedence over the picker, since signAndSave() looks at this
    // path first.
    m_p12Path = path;
    refresh();
}

void CertificateSignSheet::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    refresh();
}

QString CertificateSignSheet::suggestedPath() const
{
    // A document named "Contract" gives "Contract (signed).pdf", offered in the folder of the open
    // file, or in the home folder when the document has no local file.
    const QString file = m_name + QStringLiteral(" (signed).pdf");
    if (m_state && m_state->fileURL() && m_state->fileURL()->isLocalFile())
        return QFileInfo(m_state->fileURL()->toLocalFile()).dir().filePath(file);
    return QDir::home().filePath(file);
}

CertificateSignSheet::Spec CertificateSignSheet::makeSpec(const QString& signerName,
                                                           const std::optional<QRectF>& footSpot) const
{
    Spec spec;
    spec.name = signerName;
    // An empty field counts as not given, so the engine gets no empty reason or place.
    if (!m_reason->text().isEmpty())
        spec.reason = m_reason->text();
    if (!m_location->text().isEmpty())
        spec.location = m_location->text();
    // Without a document the Spec keeps page 0 and no rectangle, even when a visible signature was
    // asked for.
    if (!m_state)
        return spec;
    const pdf::Document& pdf = m_state->file()->pdf();
    spec.page = m_state->pageIndex();
    QRectF box;
    // The box is taken from the first source that applies: the selected mark, the spot found by
    // reading the page, the corner of the page's crop box, and for a page index out of range the
    // corner counted from zero.
    if (const auto& selected = m_state->selected()) {
        box = selected->bounds();
        // The hint promises the signature goes where the mark is, so it goes on the mark's
        // own page even when another page is shown.
        if (const int page = selected->page().index(); page >= 0)
            spec.page = page;
    } else if (footSpot) {
        box = *footSpot;
    } else if (spec.page >= 0 && spec.page < pdf.pageCount()) {
        const QRectF crop = pdf.page(spec.page).cropBox();
        box = QRectF(crop.left() + kInset, crop.top() + kInset, kWidth, kHeight);
    } else {
        box = QRectF(kInset, kInset, kWidth, kHeight);
    }
    // The box is worked out in every case but passed on for a visible signature alone.
    if (m_visible->isChecked())
        spec.rect = Spec::R{box.x(), box.y(), box.width(), box.height()};
    return spec;
}

std::optional<int> CertificateSignSheet::pageToPlace() const
{
    // A selected mark already says where the signature goes, and an invisible one needs no place,
    // so neither is worth reading the page's text for.
    if (!m_state || !m_visible->isChecked() || m_state->selected())
        return std::nullopt;
    const int page = m_state->pageIndex();
    if (page < 0 || page >= m_state->file()->pdf().pageCount())
        return std::nullopt;
    return page;
}

void CertificateSignSheet::signAndSave()
{
    setError(std::nullopt);
    // The signed copy carries what the window's editors hold.
    if (m_state) {
        // This comes before the file is read for signing, so that text still in an editor gets
        // into the copy. If it can't be taken over, nothing is signed.
        if (const std::optional<QString> failure = commitPendingInput(*m_state)) {
            setError(failure);
            return;
        }
    }
    std::optional<DigitalSignature::Identity> identity;
    const bool fromFile = !m_p12Path.isEmpty();
    if (fromFile) {
        // The file is opened before the save dialog appears, so a wrong password is reported
        // without asking for a path first.
        identity = DigitalSignature::importP12(m_p12Path, m_password->text());
        if (!identity) {
            setError(tr("That file or its password didn't work."));
            return;
        }
    } else {
        identity = m_chosen;
        if (!identity)
            return;
    }
    const QString path =
        m_hooks.askSavePath ? m_hooks.askSavePath(this, suggestedPath()) : QString();
    // A cancelled save dialog ends here, before m_working is set, so the sheet is ready for
    // another try.
    if (path.isEmpty())
        return;

    // Everything the later steps need is copied now. Edits made in the sheet's fields during the
    // signing don't change what is signed.
    Job job;
    job.state = m_state;
    job.sheet = this;
    // No foot spot is known yet, so without a selected mark the rectangle is the corner box.
    // placeThenSign() replaces it once the page has been read.
    job.spec = makeSpec(identity->name);
    job.identity = *identity;
    job.remember = fromFile && m_remember->isChecked();
    job.path = path;
    job.reveal = m_hooks.reveal;
    // Disables the Sign button through refresh(), so a second signing can't be started from it
    // until finishSigning() or stopPlacing() clears the flag.
    m_working = true;
    refresh();
    if (const std::optional<int> page = pageToPlace()) {
        placeThenSign(std::move(job), *page);
        return;
    }
    runSigning(std::move(job));
}

void CertificateSignSheet::placeThenSign(Job job, int page)
{
    pdf::Page shown;
    try {
        shown = m_state->file()->pdf().page(page);
    } catch (const pdf::Error&) {
    }
    m_placing = true;
    // Tells this reading apart from earlier ones. If reading 1 is cancelled and reading 2 begins,
    // m_placing is true again when the late answer of 1 arrives, and the number alone shows that
    // it is stale.
    const quint64 serial = ++m_placeSerial;
    refresh();
    // The page's text is read on a worker: a page that takes long to decode (a hostile one runs
    // until its limits stop it) never holds the window up, and the sheet can still be closed.
    QPointer<CertificateSignSheet> self(this);
    // The worker gets its own copies and never dereferences `self`; that happens in the queued
    // call below, on the main thread.
    QThreadPool::globalInstance()->start([self, serial, shown, job, stop = m_placeStop]() mutable {
        const pdf::PageWorkScope scope(stop);
        // A task may wait in the pool until after the stop. It then skips the reading, and its
        // empty rectangle is never used, because the stop has also cleared m_placing or the sheet
        // is gone.
        const QRectF spot = stop.stopped() ? QRectF() : freeSpotNearFoot(shown);
        QMetaObject::invokeMethod(
            qApp,
            [self, serial, spot, job = std::move(job)]() mutable {
                // A sheet that was destroyed, closed or started on another reading no longer wants
                // this answer, and the job is dropped with nothing written.
                if (!self || !self->m_placing || self->m_placeSerial != serial)
                    return;
                self->m_placing = false;
                if (job.spec.rect)
                    job.spec.rect = Spec::R{spot.x(), spot.y(), spot.width(), spot.height()};
                self->refresh();
                // m_working is still set from signAndSave(), so the Sign button stays disabled as
                // the reading gives way to the signing.
                runSigning(std::move(job));
            },
            Qt::QueuedConnection);
    });
}

void CertificateSignSheet::stopPlacing()
{
    // Once the reading is over this does nothing, so closing the sheet during the signing itself
    // doesn't call it off.
    if (!m_placing)
        return;
    m_placing = false;
    m_working = false;
    // The worker holds the old stop, which is triggered first. The member then gets a fresh one,
    // or the next reading would count as stopped before it began.
    m_placeStop.stop();
    m_placeStop = pdf::PageWorkStop();
    refresh();
}

void CertificateSignSheet::done(int result)
{
    // Accepting and rejecting both end up here. After a finished signing m_placing is already
    // false, so this step matters when the sheet is closed during the reading.
    stopPlacing();
    QDialog::done(result);
}

QCoro::Task<QByteArray> CertificateSignSheet::preparePDF(QPointer<DocState> state, Spec spec,
                                                         TextEngine& engine)
{
    // The engine to ourselves from the open to the answer, so that no window's request slips
    // in between with another document. The bytes are sent by a plain "open": the bridge's own
    // open step would wait for this hold to end.
    TextEngine::Hold hold = co_await engine.hold();
    // The window may have closed while this waited for the engine. The document is used for the
    // last time just below, before the next wait, so one check is enough.
    if (!state)
        throw TextEngine::Failure(closedMessage());
    // The file's own bytes with the unsaved edits appended, not the document written anew: a
    // rewrite would break the signatures the file already carries.
    std::optional<QByteArray> bytes;
    // A failure to build the bytes is swallowed on purpose: it leaves `bytes` unset and ends in
    // the same message as an empty result.
    try {
        bytes = bytesToSign(*state->file());
    } catch (const Failure&) {
    }
    if (!bytes || bytes->isEmpty())
        throw TextEngine::Failure(unreadableMessage());
    const QString open = QStringLiteral("open");
    json openArgs = json::array({bytes->toBase64().toStdString()});
    try {
        co_await engine.call(open, std::move(openArgs));
    } catch (...) {
        // After a failed open it is uncertain which document the engine holds. Clearing the
        // revision keeps it from being taken for one that is already open.
        engine.setOpenedRevision(std::nullopt);
        throw;
    }
    // By default dump() throws on invalid UTF-8; with this handler such bytes are replaced and the
    // signing goes on.
    const std::string text = json(spec).dump(-1, ' ', false, json::error_handler_t::replace);
    // Named before the wait: the compiler mishandles literals inside a co_await expression.
    const QString method = QStringLiteral("prepareSignature");
    // The Spec travels as one string that itself contains JSON, not as a nested object.
    json args = json::array({text});
    QString answer;
    try {
        answer = co_await engine.call(method, std::move(args));
    } catch (...) {
        engine.setOpenedRevision(std::nullopt);
        throw;
    }
    // The engine now holds the prepared copy, not the window's document.
    engine.setOpenedRevision(std::nullopt);
    // Without the abort option Qt skips characters that aren't Base64, and an error text from the
    // engine could decode to a few stray bytes and pass for a PDF.
    auto decoded =
        QByteArray::fromBase64Encoding(answer.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.isEmpty())
        throw TextEngine::Failure(engine.lastError().value_or(QString::fromLatin1("signature")));
    co_return decoded.decoded;
}

QCoro::Task<> CertificateSignSheet::runSigning(Job job)
{
    // Failures are kept as text instead of leaving the coroutine, so that the code after the try
    // block can report them to whichever of the sheet and the window is still there.
    std::optional<QString> error;
    try {
        const QByteArray prepared = co_await preparePDF(job.state, job.spec, TextEngine::shared());
        // The signature is complete before the file is opened, so a failed signing leaves an
        // existing file at that path as it was.
        writeAtomically(job.path, DigitalSignature::fillSignature(prepared, job.identity));
    } catch (const std::exception& e) {
        error = describe(e);
    }
    if (!error) {
        // Only on the person's word: the decrypted key then lives in the keyring.
        if (job.remember)
            DigitalSignature::keepInKeychain(job.identity);
        if (job.reveal)
            job.reveal(job.path);
    }
    // A closed sheet can still exist while hidden, so being visible is checked too. If it was
    // closed and the signing succeeded, revealing the file is the only sign of success.
    if (job.sheet && job.sheet->isVisible()) {
        job.sheet->finishSigning(error ? QString() : job.path, error);
    } else if (error && job.state) {
        // The sheet was closed while signing: the window still tells what went wrong.
        job.state->setEditMessage(*error);
    }
}

void CertificateSignSheet::finishSigning(const QString& path, const std::optional<QString>& error)
{
    // Cleared before setError(), whose refresh() then enables the Sign button again. After a
    // failure the sheet stays open with the message and its fields intact for another try; after a
    // success listeners hear of the file before the sheet closes.
    m_working = false;
    setError(error);
    emit signingFinished(path);
    if (!error)
        accept();
}

} // namespace parvel
