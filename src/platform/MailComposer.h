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

// Whether `address` may be handed to xdg-email as a recipient: a plain address of the usual
// form that xdg-email can't read as an option or a mailto address. Mail handlers decode escapes
// and split at commas and quotes (xdg-email's path for one runs `echo -e` over the recipients),
// so backslashes, quotes, commas and control characters are never plain.
bool isMailRecipient(const QString& address);

// The name the attachment's copy gets: the file's name in ASCII letters, digits, "-", "_" and
// ".", with anything else (spaces, quotes, backslashes, wildcards) made "-"; "Document.pdf"
// when nothing is left.
QString plainAttachmentName(const QString& fileName);

// Copies `file` into a new private folder under a plain name, so that no character of its name
// or path reaches the mail handler; the copy stays until Parvel quits (the mail app reads it
// later) and is then removed. Nothing when it couldn't be made.
std::optional<QString> mailAttachmentCopy(const QString& file);
// Removes every copy made so far (at quit).
void removeMailAttachmentCopies();

// xdg-email on the PATH, or nothing.
std::optional<QString> mailComposerProgram();

// Starts xdg-email with the draft's arguments, the attachment handed over as its plain copy
// (`mailAttachmentCopy`), and doesn't wait for it; false when xdg-email isn't there or wouldn't
// start, or the copy couldn't be made.
bool composeMail(const MailDraft& draft);

} // namespace parvel
