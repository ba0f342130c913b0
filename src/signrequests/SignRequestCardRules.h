#pragma once

#include "signrequests/SignRequest.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <variant>

namespace parvel {

// The colours a request card and its status pill use, by role; the views map them to the palette.
enum class CardTone { success, danger, accent, turnAmber, waitingAmber, muted };

// What a signer's badge shows: a number in ordered requests, else a status symbol.
struct SignerBadge {
    std::optional<int> number;
    QString symbol; // empty when `number` is set
    bool operator==(const SignerBadge&) const = default;
};

// What the card shows and enables for a request, given whether an action is in flight.
struct CardControls {
    bool openSignedShown = false;
    bool openSignedEnabled = false;
    bool remindAllShown = false;
    bool remindAllEnabled = false;
    bool trackingItemShown = false;
    bool recordItemShown = false;
    bool cancelItemShown = false;
    bool operator==(const CardControls&) const = default;
};

// The rules of a signature request card, apart from any widget: texts, colours, badges and which
// controls show. Dates are formatted with ICU in `locale` (an ICU locale name such as "en_US";
// empty: the person's own) and `timeZone` (an Olson id; empty: this computer's).
namespace SignRequestCardRules {

struct Formatting {
    QString locale;
    QString timeZone;
};

// "Mar 4, 2025": the abbreviated date without time.
QString abbreviatedDate(const QDateTime& when, const Formatting& formatting = {});
// "Mar 4, 2025, 3:07 PM": the abbreviated date and the short time.
QString abbreviatedDateTime(const QDateTime& when, const Formatting& formatting = {});

// "1 of 3 signed · in order · sent Mar 4, 2025", or "sent Mar 4, 2025" for a lone signer.
QString summaryLine(const SignRequest& request, const Formatting& formatting = {});
// The status line under a signer's name; the full layout starts with the address.
QString signerLine(const SignRequest& request, const SignRequest::Signer& signer, bool compact,
                   const Formatting& formatting = {});
CardTone signerTone(const SignRequest& request, const SignRequest::Signer& signer);
QString signerSymbol(const SignRequest::Signer& signer);
SignerBadge signerBadge(const SignRequest& request, const SignRequest::Signer& signer);

bool remindShown(const SignRequest& request, const SignRequest::Signer& signer);
bool remindEnabled(const SignRequest::Signer& signer, bool inFlight);
QString remindToolTip(const SignRequest::Signer& signer);
CardControls controls(const SignRequest& request, bool inFlight);

// The notes after a successful action; none where nothing is said.
std::optional<QString> remindNote(const QString& name, int reminded);
QString remindAllNote(int reminded);
QString cancelNote();

// The busy keys of the actions.
QString remindKey(const SignRequest::Signer& signer);

// The status pill: "Completed", "Declined", "Canceled", "Expired", else "Waiting".
QString statusLabel(const QString& status);
CardTone statusTone(const QString& status);

} // namespace SignRequestCardRules

} // namespace parvel
