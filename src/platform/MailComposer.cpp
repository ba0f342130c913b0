/*
 * Hands a draft with one attachment to the desktop's mail program through xdg-email. Composing
 * finds the program, checks the recipients, copies the attachment under a plain name into a
 * private temporary folder, and starts the program detached. The copies must outlive that call
 * because the program may read them later, so their folders are kept in a list and removed when
 * the application quits.
 */
#include "platform/MailComposer.h"

#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <exception>

namespace parvel {

// Control characters are dropped, not replaced by spaces: "Q3", a line break and "plan" become
// "Q3plan".
QString mailSubject(const QString& text)
{
    QString subject;
    subject.reserve(text.size());
    for (const QChar c : text)
        if (c.category() != QChar::Other_Control)
            subject.append(c);
    return subject;
}

QStringList xdgEmailArguments(const MailDraft& draft)
{
    QStringList arguments{QStringLiteral("--utf8")};
    if (const QString subject = mailSubject(draft.subject); !subject.isEmpty())
        arguments << QStringLiteral("--subject") << subject;
    if (!draft.body.isEmpty())
        arguments << QStringLiteral("--body") << draft.body;
    // Recipients go last as bare arguments, so one starting with a dash would be read as an
    // option; isMailRecipient refuses those.
    arguments << QStringLiteral("--attach") << draft.attachment;
    return arguments + draft.to;
}

bool hasMailAddressForm(const QString& address)
{
    // The part after the @ must end in a dot and at least two ASCII letters, so an ending of ".co"
    // matches and ".c" doesn't. The Unicode option makes \s cover spaces beyond ASCII.
    static const QRegularExpression pattern(
        QStringLiteral("^[^\\s@,;]+@[^\\s@,;]+\\.[a-zA-Z]{2,}$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(address).hasMatch();
}

bool isMailRecipient(const QString& address)
{
    for (const QChar c : address) {
        if (c == u'\\' || c == u'\'' || c == u'"' || c == u'`' || c == u',' ||
            c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return false;
    }
    return hasMailAddressForm(address) && !address.startsWith(u'-') &&
           !address.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive);
}

namespace {

// A character that passes unchanged through a shell's word splitting, globbing and `echo -e`,
// and through a mail handler's quoting.
bool isPlainCharacter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_' || c == u'.';
}

} // namespace

QString plainAttachmentName(const QString& fileName)
{
    QString base;
    // A run of other characters becomes a single dash: "Plan (2).v1.pdf" gives "Plan-2-.v1.pdf". A
    // name with no plain character at all shrinks to nothing and becomes "Document.pdf".
    for (const QChar c : QFileInfo(fileName).completeBaseName()) {
        if (isPlainCharacter(c))
            base.append(c);
        else if (!base.endsWith(u'-'))
            base.append(u'-');
    }
    // No leading dot or dash: the copy is neither hidden nor read as an option.
    while (!base.isEmpty() && (base.front() == u'-' || base.front() == u'.'))
        base.remove(0, 1);
    while (!base.isEmpty() && (base.back() == u'-' || base.back() == u'.'))
        base.chop(1);
    base.truncate(80);
    return (base.isEmpty() ? QStringLiteral("Document") : base) + QStringLiteral(".pdf");
}

namespace {

QStringList& attachmentFolders()
{
    static QStringList folders;
    return folders;
}

bool isPlainPath(const QString& path)
{
    return std::all_of(path.begin(), path.end(),
                       [](QChar c) { return c == u'/' || isPlainCharacter(c); });
}

} // namespace

std::optional<QString> mailAttachmentCopy(const QString& file)
{
    QString base;
    try {
        base = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The folder deletes itself on each early return below, until auto-removal is switched off
    // once the copy exists.
    QTemporaryDir folder(base + QStringLiteral("/mail-XXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    const QString copy = folder.path() + QLatin1Char('/') + plainAttachmentName(file);
    // The whole path is tested, since the temporary directory above the plain name can hold other
    // characters.
    if (!isPlainPath(copy) || !QFile::copy(file, copy))
        return std::nullopt;
    // QFile::copy carries over the source's permissions, which may let other users read the file.
    QFile::setPermissions(copy, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    folder.setAutoRemove(false);
    // Once per application object: its quit removes what was handed out under it.
    static QPointer<QCoreApplication> watched;
    // The pointer turns null when its application object is destroyed, so a later one is connected
    // again, while repeated copies under the same one add no second connection.
    if (QCoreApplication* app = QCoreApplication::instance(); app && watched != app) {
        watched = app;
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, removeMailAttachmentCopies);
    }
    attachmentFolders() << folder.path();
    return copy;
}

void removeMailAttachmentCopies()
{
    for (const QString& folder : std::as_const(attachmentFolders()))
        QDir(folder).removeRecursively();
    attachmentFolders().clear();
}

std::optional<QString> mailComposerProgram()
{
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-email"));
    if (program.isEmpty())
        return std::nullopt;
    return program;
}

bool composeMail(const MailDraft& draft)
{
    const std::optional<QString> program = mailComposerProgram();
    if (!program)
        return false;
    MailDraft handed = draft;
    // Recipients are checked before the copy is made, so a refused draft leaves no file behind.
    // One bad address refuses the whole draft.
    for (const QString& address : std::as_const(handed.to)) {
        if (!isMailRecipient(address))
            return false;
    }
    const std::optional<QString> copy = mailAttachmentCopy(draft.attachment);
    if (!copy)
        return false;
    handed.attachment = *copy;
    // True means only that the program was started, not that a mail was written or sent.
    return QProcess::startDetached(*program, xdgEmailArguments(handed));
}

} // namespace parvel
