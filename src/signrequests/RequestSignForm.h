#pragma once

#include "signrequests/SignRequest.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace parvel {

// The request sheet's form apart from its widgets: the people, the two options and the message,
// with the rules that decide what may be sent.
struct RequestSignForm {
    static constexpr int maxPeople = 20;

    QList<SignPerson> people{SignPerson{}};
    QString message;
    bool ordered = false;
    bool emailCode = false;

    // `ordered` only counts with two people or more: a lone person is never sent as ordered.
    bool effectiveOrdered() const { return ordered && people.size() >= 2; }
    bool canAddPerson() const { return people.size() < maxPeople; }
    bool canSend() const;
    // Two rows with the same address, ignoring case and surrounding blanks (two blank rows too).
    bool hasDuplicateEmails() const;
    // The first email typed in that isn't a whole address; none while every one is (or empty).
    std::optional<QString> unfinishedEmail() const;

    void addPerson();
    void removePerson(const QUuid& id);
    // Swaps the row with its neighbour above (-1) or below (+1); nothing at either end.
    void movePerson(const QUuid& id, int step);
    int position(const QUuid& id) const;

    // The message as sent: blanks and line breaks trimmed from both ends.
    QString sentMessage() const;

    // A name and an address as the form accepts them.
    static bool validName(const QString& name);
    static bool validEmail(const QString& email);

    // The done screen's title and text for a request that went to `count` people.
    static QString doneTitle(int count);
    static QString doneText(bool ordered, int count);
};

} // namespace parvel
