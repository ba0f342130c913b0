#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// A new message of the desktop's mail app, made through xdg-email: the mail app opens it with
// the fields filled in and the person sends it (or doesn't). Nothing is sent from here.
struct MailDraft {
    QStringList to;
    QString subject;
    QString body; // empty: none
    QString attachment; // an absolute path
};

// The mail subject as handed to the mail app: the text without its control characters.
QString mailSubject(const QString& text);

// The arguments of xdg-email for the draft, one argument each (no shell reads them): the
// options first, then the recipients. An empty subject or body is left out (xdg-email refuses
// an empty value). The recipients must already be checked: xdg-email reads one that begins
// with "-" as an option and one that begins with "mailto:" as a whole address with fields.
QStringList xdgEmailArguments(const MailDraft& draft);

// Whether `address` has the usual form: no white space, "," or ";", one "@", and a dot with
// two ASCII letters or more after it at the end.
bool hasMailAddressForm(const QString& address);

// Whether `address` may be handed to xdg-email as a recipient: an address of the usual form
// that xdg-email can't read as an option or a mailto address.
bool isMailRecipient(const QString& address);

// xdg-email on the PATH, or nothing.
std::optional<QString> mailComposerProgram();

// Starts xdg-email with the draft's arguments and doesn't wait for it; false when it isn't
// there or wouldn't start.
bool composeMail(const MailDraft& draft);

} // namespace parvel
