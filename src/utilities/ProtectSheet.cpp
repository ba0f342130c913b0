/*
 * Builds one of two forms at construction, chosen by whether the document is encrypted: one saves
 * a copy with encryption added, the other a copy with it removed. The main button runs
 * saveProtected or saveUnlocked, which check the passwords and prepare the write options. Both
 * then pass a write callback to saveCopy, which asks for a path, writes, reveals the result and
 * closes the sheet. Problems appear in one red line and leave the sheet open for another try. The
 * fields of the form that wasn't built stay null, so each save method needs its own form.
 */
#include "utilities/ProtectSheet.h"

#include "document/DocState.h"
#include "pdf/Encryption.h"
#include "pdf/Error.h"
#include "pdf/Writer.h"
#include "utilities/ScanLookSheet.h"
#include "utilities/SheetLayout.h"
#include "window/DocumentSheets.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The encryption stores at most 127 bytes of each password; a longer one would be cut short
// and the copy would not open with what the person typed.
constexpr int kMaxPasswordBytes = 127;

QLineEdit* secureField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(placeholder);
    // The field has no label beside it, so the placeholder also serves as the name a screen reader
    // announces.
    field->setAccessibleName(placeholder);
    return field;
}

// An owner password nobody knows, for a copy that only needs a password to open: without one
// the restrictions could be lifted with the password that opens it. Never kept anywhere.
QString randomOwnerPassword()
{
    // fillRange counts 32-bit words, so 8 of them fill exactly these 32 bytes; the two numbers
    // must change together. In hex they become 64 ASCII characters, well within kMaxPasswordBytes.
    QByteArray bytes(32, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 8);
    return QString::fromLatin1(bytes.toHex());
}

} // namespace

ProtectSheet::ProtectSheet(DocState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    // A default, so that the sheet can ask for a path without setHooks. reveal stays empty until
    // install or setHooks supplies it, and saveCopy allows for that.
    m_hooks.askSavePath = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, tr("Save"), suggested,
                                            tr("PDF documents (*.pdf)"));
    };
    m_unlocking = pdf::isEncrypted(state.pdf());
    QVBoxLayout* column = SheetLayout::column(this, 420, 14);
    QPushButton* cancel = SheetLayout::button(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    if (m_unlocking) {
        setWindowTitle(tr("Remove the password"));
        column->addWidget(SheetLayout::title(tr("Remove the password"), this));
        m_current = secureField(tr("Current password"), this);
        column->addWidget(m_current);
        m_main = SheetLayout::button(tr("Save Unlocked Copy…"), this);
        connect(m_main, &QPushButton::clicked, this, &ProtectSheet::saveUnlocked);
    } else {
        setWindowTitle(tr("Protect with a password"));
        column->addWidget(SheetLayout::title(tr("Protect with a password"), this));
        column->addWidget(SheetLayout::note(
            tr("A copy is saved with AES-256 encryption. Nothing is sent anywhere."), 12,
            Palette::muted, this));
        m_open = secureField(tr("Password to open it"), this);
        m_owner = secureField(tr("Owner password (to change permissions, optional)"), this);
        column->addWidget(m_open);
        column->addWidget(m_owner);
        m_print = new QCheckBox(tr("Allow printing"), this);
        m_print->setChecked(true);
        m_copy = new QCheckBox(tr("Allow copying text"), this);
        column->addWidget(m_print);
        column->addWidget(m_copy);
        m_main = SheetLayout::button(tr("Save Protected Copy…"), this);
        // Either password is enough to go on. textChanged reports only later edits, so enable() is
        // also called once below to disable the button while both fields are still empty.
        const auto enable = [this] {
            m_main->setEnabled(!m_open->text().isEmpty() || !m_owner->text().isEmpty());
        };
        connect(m_open, &QLineEdit::textChanged, this, enable);
        connect(m_owner, &QLineEdit::textChanged, this, enable);
        enable();
        connect(m_main, &QPushButton::clicked, this, &ProtectSheet::saveProtected);
    }
    m_error = SheetLayout::note(QString(), 12, Palette::red, this);
    m_error->hide();
    column->addWidget(m_error);
    column->addLayout(SheetLayout::buttonRow({cancel, m_main}));
}

void ProtectSheet::install(std::function<void(const QString& path)> reveal)
{
    DocumentSheets::install(QStringLiteral("showProtect"),
                            [reveal](DocState& state, const QString&, QWidget* parent) {
                                auto* sheet = new ProtectSheet(state, parent);
                                // Only this hook is set: replacing the whole Hooks value would
                                // drop the file dialog the constructor put in askSavePath.
                                sheet->m_hooks.reveal = reveal;
                                return sheet;
                            });
}

unsigned ProtectSheet::permissionsFor(bool allowPrint, bool allowCopy)
{
    unsigned bits = pdf::PermitFillForms | pdf::PermitAccessibility;
    // The sheet's initial choice, printing without copying, gives form filling, accessibility and
    // both print bits.
    if (allowPrint)
        bits |= pdf::PermitPrint | pdf::PermitPrintHighQuality;
    if (allowCopy)
        bits |= pdf::PermitCopy;
    return bits;
}

QString ProtectSheet::suggestedPath(const DocState& state, const QString& suffix)
{
    const auto [name, folder] = ScanLookSheet::suggestionFor(state);
    // With the name "Report", the folder "/home/docs" and the suffix "protected" this gives
    // "/home/docs/Report (protected).pdf". Callers pass the suffix already translated.
    return folder + u'/' + name + QStringLiteral(" (") + suffix + QStringLiteral(").pdf");
}

QString ProtectSheet::error() const
{
    // isHidden tells whether the label itself was hidden, not whether it is on screen, so a
    // message is returned even while the sheet isn't shown.
    return m_error->isHidden() ? QString() : m_error->text();
}

void ProtectSheet::showError(const QString& text)
{
    m_error->setText(text);
    m_error->show();
    // The sheet grows to the message's lines: its height was fixed by what it showed before.
    adjustSize();
}

void ProtectSheet::saveCopy(const QString& suffix,
                            const std::function<void(const QString& path)>& write)
{
    // Without an askSavePath hook the path is empty, which counts as a cancelled dialog.
    const QString path =
        m_hooks.askSavePath ? m_hooks.askSavePath(this, suggestedPath(m_state, suffix)) : QString();
    if (path.isEmpty())
        return; // the sheet stays with what was typed
    try {
        // reveal and accept are reached only once the write has returned, so a failure neither
        // shows a file nor closes the sheet.
        write(path);
    } catch (const std::exception&) {
        showError(tr("The file couldn't be written."));
        return;
    }
    if (m_hooks.reveal)
        m_hooks.reveal(path);
    accept();
}

void ProtectSheet::saveProtected()
{
    const QString open = m_open->text();
    const QString owner = m_owner->text();
    // The button is disabled in this state, but the method can also be called directly. Going on
    // would give a copy that opens freely yet carries restrictions under a random owner password
    // nobody knows.
    if (open.isEmpty() && owner.isEmpty())
        return;
    // The limit is on UTF-8 bytes, not characters: 64 letters "é" take 128 bytes and are refused,
    // while 127 ASCII letters pass.
    if (open.toUtf8().size() > kMaxPasswordBytes || owner.toUtf8().size() > kMaxPasswordBytes) {
        showError(tr("A password can be at most 127 bytes long."));
        return;
    }
    pdf::WriteOptions options;
    options.encryption = pdf::Encryption{open, owner.isEmpty() ? randomOwnerPassword() : owner,
                                         permissionsFor(m_print->isChecked(), m_copy->isChecked())};
    // The callback captures this and the options by reference. That holds because saveCopy calls
    // it before returning, while both are still alive.
    const pdf::Document document = m_state.pdf();
    saveCopy(tr("protected"),
             [&](const QString& path) { pdf::writeToFile(document, path, options); });
}

void ProtectSheet::saveUnlocked()
{
    const pdf::Document document = m_state.pdf();
    const pdf::PasswordAccess access = pdf::passwordAccess(document, m_current->text());
    // A file that only restricts what readers may do opens without a password: removing its
    // restrictions takes the owner's password, not the empty one anybody has.
    const bool restricts = pdf::permissions(document) != pdf::PermitAll;
    if (access == pdf::PasswordAccess::none) {
        showError(tr("That password didn't work."));
        return;
    }
    // Where nothing is restricted, a password that merely opens the file is enough to go on.
    if (restricts && access != pdf::PasswordAccess::owner) {
        // The password opens the file, but only its owner's password lifts its restrictions.
        showError(tr("That password opens the file but can't remove its protection. Enter the "
                     "owner password, the one that sets what readers may do."));
        return;
    }
    pdf::WriteOptions options;
    options.removeProtection = true;
    saveCopy(tr("unlocked"),
             [&](const QString& path) { pdf::writeToFile(document, path, options); });
}

} // namespace parvel
