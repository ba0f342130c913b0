#include "engine/FailureText.h"

#include <QCoreApplication>

namespace parvel {

QString failureText(const std::optional<QString>& code)
{
    const auto tr = [](const char* text) {
        return QCoreApplication::translate("FailureText", text);
    };
    if (!code || code->isEmpty())
        return tr("Something went wrong. Try again.");
    const QString& c = *code;
    if (c == QLatin1String("alreadySmall"))
        return tr("This file is already as small as it gets.");
    if (c == QLatin1String("encrypted") || c == QLatin1String("passwordRequired"))
        return tr("This file is password-protected. Remove the password first, or enter it in the "
                  "options.");
    if (c == QLatin1String("wrongPassword"))
        return tr("That password didn't open the file.");
    if (c == QLatin1String("corrupt") || c == QLatin1String("unreadable"))
        return tr("This file looks damaged and couldn't be read.");
    if (c == QLatin1String("timeout"))
        return tr("This took too long. Try a smaller file, or fewer files at once.");
    if (c == QLatin1String("signIn") || c == QLatin1String("signedOut"))
        return tr("Part of this tool runs on our server. Sign in to use it.");
    return tr("It didn't work (%1). Try again, or contact support.").arg(c);
}

} // namespace parvel
