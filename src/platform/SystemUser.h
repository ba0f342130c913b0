#pragma once

#include <QString>

namespace parvel {

// The person logged in to this computer.
class SystemUser {
public:
    // The full name from the account's passwd entry (the first comma-separated part of the
    // GECOS field); the login name when the entry gives none.
    static QString fullName();
    static QString loginName();
    // The home folder the account's passwd entry names; empty when there is no entry. Unlike
    // $HOME, no program that starts us can change it.
    static QString homeFolder();

    // The full name a GECOS field gives ("Ada Lovelace,Room 1,,"): its first part, with "&"
    // standing for the capitalised login name as the passwd convention has it. Empty for none.
    static QString nameFromGecos(const QByteArray& gecos, const QString& login);
};

} // namespace parvel
