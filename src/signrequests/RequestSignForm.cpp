/*
 * Decides when a signing request may be sent and edits its list of people. canSend() combines the
 * name, address and duplicate checks, which trim fields through SignRequests::trimmedField, so
 * surrounding blanks don't change a verdict. The editing methods find rows by id and keep the list
 * between one row and maxPeople. The remaining functions prepare the message and the texts of the
 * done screen.
 */
#include "signrequests/RequestSignForm.h"

#include "signrequests/SignRequests.h"

#include <QCoreApplication>
#include <QSet>

#include <unicode/uchar.h>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("RequestSignSheet", text);
}

// Neither white space (Unicode's whole White_Space set), "@", "," nor ";".
bool addressChar(char32_t c)
{
    return c != U'@' && c != U',' && c != U';' && !u_isUWhiteSpace(UChar32(c));
}

bool allAddressChars(const QString& text)
{
    // Goes by code points, not UTF-16 units, so a character outside the basic plane is tested
    // whole. An empty text passes; callers check for emptiness themselves.
    for (const char32_t c : text.toUcs4())
        if (!addressChar(c))
            return false;
    return true;
}

bool asciiLetter(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

} // namespace

bool RequestSignForm::validName(const QString& name)
{
    return !SignRequests::trimmedField(name).isEmpty();
}

// One or more address characters, "@", one or more address characters, a dot and at least two
// ASCII letters to the end.
bool RequestSignForm::validEmail(const QString& email)
{
    const QString text = SignRequests::trimmedField(email);
    // The first "@" splits the address. A second one would land in the domain, where
    // allAddressChars refuses it.
    const qsizetype at = text.indexOf(u'@');
    if (at <= 0)
        return false;
    const QString local = text.left(at);
    const QString domain = text.mid(at + 1);
    if (!allAddressChars(local) || !allAddressChars(domain))
        return false;
    // The letters after the last dot can't hold a dot, so only the last one can end the host.
    const qsizetype dot = domain.lastIndexOf(u'.');
    // In "b.co" the dot is at 1 and 4 - 1 - 1 = 2 letters follow, which is enough; "b.c" has one
    // and fails. A dot at 0 or none at all fails too.
    if (dot <= 0 || domain.size() - dot - 1 < 2)
        return false;
    for (qsizetype i = dot + 1; i < domain.size(); ++i)
        if (!asciiLetter(domain.at(i)))
            return false;
    return true;
}

bool RequestSignForm::hasDuplicateEmails() const
{
    // Equal addresses collapse in the set, so it ends up smaller than the list when any repeat.
    QSet<QString> seen;
    for (const SignPerson& person : people)
        seen.insert(SignRequests::trimmedField(person.email).toLower());
    return seen.size() < people.size();
}

std::optional<QString> RequestSignForm::unfinishedEmail() const
{
    for (const SignPerson& person : people) {
        const QString email = SignRequests::trimmedField(person.email);
        // Empty rows are passed over here so that an untouched row isn't reported, though
        // canSend() still refuses them.
        if (!email.isEmpty() && !validEmail(email))
            return email;
    }
    return std::nullopt;
}

bool RequestSignForm::canSend() const
{
    if (people.isEmpty())
        return false;
    for (const SignPerson& person : people)
        if (!validName(person.name) || !validEmail(person.email))
            return false;
    return !hasDuplicateEmails();
}

void RequestSignForm::addPerson()
{
    if (canAddPerson())
        people.push_back(SignPerson{});
}

void RequestSignForm::removePerson(const QUuid& id)
{
    // The last row stays, so the form has a person to fill in.
    if (people.size() < 2)
        return;
    people.removeIf([&id](const SignPerson& person) { return person.id == id; });
}

void RequestSignForm::movePerson(const QUuid& id, int step)
{
    const int from = position(id);
    const int to = from + step;
    // position() answers 0 for an unknown id, so the id is compared again; otherwise a stale id
    // would move the first row.
    if (to < 0 || to >= people.size() || from < 0 || people.at(from).id != id)
        return;
    people.swapItemsAt(from, to);
}

int RequestSignForm::position(const QUuid& id) const
{
    for (int i = 0; i < people.size(); ++i)
        if (people.at(i).id == id)
            return i;
    return 0;
}

QString RequestSignForm::sentMessage() const
{
    return message.trimmed();
}

QString RequestSignForm::doneTitle(int count)
{
    if (count == 1)
        return tr("Sent to 1 person");
    return tr("Sent to %1 people").arg(count);
}

QString RequestSignForm::doneText(bool ordered, int count)
{
    // The same threshold as effectiveOrdered(): with one person there is no next one to speak of.
    if (ordered && count >= 2)
        return tr("The first person has the email. The next one gets it as soon as the previous "
                  "one has signed, and you get the signed PDF when everyone has.");
    return tr("Each one gets an email with a link to sign. You'll get the signed PDF by email "
              "when everyone has signed.");
}

} // namespace parvel
