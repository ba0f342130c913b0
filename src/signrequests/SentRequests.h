#pragma once

#include "signrequests/SignRequest.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>

namespace parvel {

class Settings;

// One request sent from this computer, as the history keeps it.
struct SentRequest {
    QString id;
    QString title;
    QString manage; // the tracking address, without its management secret
    QDateTime date;
    bool operator==(const SentRequest&) const = default;
};

// The history of sent requests under "sentRequests": a JSON array, newest first, at most 30,
// each date in seconds since 2001-01-01 00:00 UTC. Nothing lists it; it is a record only.
QList<SentRequest> loadSentRequests(Settings& settings);
QList<SentRequest> loadSentRequests();
// Adds `entry` at the front (its address stripped of the "k" secret) and keeps the newest 30.
void recordSentRequest(Settings& settings, const SentRequest& entry);
void recordSentRequest(const SentRequest& entry);

// `address` without its "k" query items; the rest of the address as it was.
QString withoutManageSecret(const QString& address);

// The panel's rows: the open requests ("sent") first, then the others, each in the service's
// order, three at most.
QList<SignRequest> sentRequestRows(const QList<SignRequest>& items);

// The wait before the panel's next look: 30 s while it shows requests, else `delay`.
std::chrono::seconds sentRequestsWait(bool showing, std::chrono::seconds delay);
// The empty panel's next delay: doubled, at most 30 s.
std::chrono::seconds nextSentRequestsDelay(std::chrono::seconds delay);

// The requests window's filters: "all", "open" (status "sent") and "done" (any other status).
bool passesRequestFilter(const SignRequest& request, const QString& filter);
QList<SignRequest> filteredRequests(const QList<SignRequest>& items, const QString& filter);
// What the window says when no request passes the filter.
QString emptyRequestsText(const QList<SignRequest>& items);

// Copies the signed copy at `source` into `folder` under its own name, or when that is taken as
// "<base> 2.pdf", "<base> 3.pdf"… Each name is created exclusively, so a file that appears
// meanwhile is never overwritten. Gives the copy's path, or nothing when it couldn't be made.
std::optional<QString> keepSignedCopy(const QString& source, const QString& folder);
// Where signed copies are kept: the Downloads folder, else the temporary folder.
QString signedCopiesFolder();

} // namespace parvel
