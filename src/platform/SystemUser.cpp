/*
 * Reads the passwd entry of the process's real user afresh on each call and takes the login, full
 * name or home folder from it, with $USER standing in where no login is found.
 */
#include "platform/SystemUser.h"

#include <QByteArray>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace parvel {

namespace {

struct Entry {
    QString login;
    QByteArray gecos;
    QString home;
};

// The texts are copied out before returning, because the entry's pointers lead into the local
// buffer. No entry, or a failed lookup, gives empty fields.
Entry passwdEntry()
{
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when the system names no limit; 16384 bytes are used then.
    std::vector<char> buffer(size > 0 ? size_t(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return {};
    return {QString::fromLocal8Bit(found->pw_name),
            QByteArray(found->pw_gecos ? found->pw_gecos : ""),
            QString::fromLocal8Bit(found->pw_dir ? found->pw_dir : "")};
}

} // namespace

QString SystemUser::nameFromGecos(const QByteArray& gecos, const QString& login)
{
    QString name =
        QString::fromUtf8(gecos.left(gecos.indexOf(',') < 0 ? gecos.size() : gecos.indexOf(',')))
            .trimmed();
    // "& Lovelace,Room 1" with login "ada" gives "Ada Lovelace". The empty check also protects the
    // access to the first letter.
    if (name.contains(QLatin1Char('&')) && !login.isEmpty()) {
        QString capitalised = login;
        capitalised[0] = capitalised[0].toUpper();
        name.replace(QLatin1Char('&'), capitalised);
    }
    return name;
}

QString SystemUser::homeFolder()
{
    return passwdEntry().home;
}

QString SystemUser::loginName()
{
    const QString login = passwdEntry().login;
    if (!login.isEmpty())
        return login;
    return qEnvironmentVariable("USER");
}

QString SystemUser::fullName()
{
    const Entry entry = passwdEntry();
    const QString name = nameFromGecos(entry.gecos, entry.login);
    if (!name.isEmpty())
        return name;
    return entry.login.isEmpty() ? qEnvironmentVariable("USER") : entry.login;
}

} // namespace parvel
