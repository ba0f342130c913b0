#include "platform/MailComposer.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace parvel {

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
    arguments << QStringLiteral("--attach") << draft.attachment;
    return arguments + draft.to;
}

bool hasMailAddressForm(const QString& address)
{
    static const QRegularExpression pattern(
        QStringLiteral("^[^\\s@,;]+@[^\\s@,;]+\\.[a-zA-Z]{2,}$"),
        QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(address).hasMatch();
}

bool isMailRecipient(const QString& address)
{
    return hasMailAddressForm(address) && !address.startsWith(u'-') &&
           !address.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive);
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
    return program && QProcess::startDetached(*program, xdgEmailArguments(draft));
}

} // namespace parvel
