#pragma once

#include "pdf/Permission.h"

#include <QString>

#include <optional>

namespace parvel::pdf {

class Document;

// AES-256 encryption.
struct Encryption {
    QString userPassword;  // needed to open the file; may be empty
    QString ownerPassword; // lifts the restrictions; the user password when empty
    unsigned permissions = PermitAll;

    bool operator==(const Encryption&) const = default;
};

// Whether the file the document was read from is encrypted (with or without a password to
// open it). A document made in memory is not.
bool isEncrypted(const Document& document);

// What the document's file lets a reader do without the owner password (PermitAll for a file
// that isn't encrypted).
unsigned permissions(const Document& document);

// Which password `password` is for the file the document was read from: none (it opens nothing,
// or the file isn't encrypted), the user password (it opens the file) or the owner password
// (it lifts the restrictions too). The document itself is not touched: the file is read again.
enum class PasswordAccess { none, user, owner };
PasswordAccess passwordAccess(const Document& document, const QString& password);

// The protection every later write gives the document, unless the write asks for other
// protection or none; none writes it as it was read.
void setProtection(Document& document, const std::optional<Encryption>& protection);
std::optional<Encryption> protection(const Document& document);

} // namespace parvel::pdf
