/*
 * Works out what a signature request card says and offers, from the request's data alone. The
 * functions keep no state between calls: a view passes in the request, a signer or a status text
 * and, where it matters, whether an action is running. Texts with dates pass through `formatted`,
 * which asks ICU for the wording. Statuses are compared as exact text, and one that is not
 * recognised falls through to a waiting or muted answer, so a new word from the service still
 * gives a usable card.
 */
#include "signrequests/SignRequestCardRules.h"

#include <QCoreApplication>
#include <QLocale>
#include <QStringList>

#include <unicode/udat.h>

#include <memory>

namespace parvel::SignRequestCardRules {
namespace {

const QString separator = QStringLiteral(" \u00B7 ");

QString tr(const char* text)
{
    return QCoreApplication::translate("SignRequestCard", text);
}

// ICU reports its result through `error` and does nothing when handed a code that already says
// failure, so the code is reset before each further call. If the formatter can't be made or the
// writing fails, Qt's short form in the default locale stands in.
QString formatted(const QDateTime& when, UDateFormatStyle time, UDateFormatStyle date,
                  const Formatting& formatting)
{
    const QByteArray locale =
        (formatting.locale.isEmpty() ? QLocale().name() : formatting.locale).toUtf8();
    const std::u16string zone = formatting.timeZone.toStdU16String();
    UErrorCode error = U_ZERO_ERROR;
    const std::unique_ptr<UDateFormat, void (*)(UDateFormat*)> format(
        udat_open(time, date, locale.constData(),
                  zone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.data()),
                  zone.empty() ? 0 : int32_t(zone.size()), nullptr, -1, &error),
        udat_close);
    if (U_FAILURE(error) || !format)
        return QLocale().toString(when, QLocale::ShortFormat);
    const UDate moment = static_cast<UDate>(when.toMSecsSinceEpoch());
    error = U_ZERO_ERROR;
    // This first call only measures: without a buffer ICU returns the length and sets an overflow
    // error, so the length is tested here and not `error`.
    const int32_t length = udat_format(format.get(), moment, nullptr, 0, nullptr, &error);
    if (length <= 0)
        return {};
    // One unit more than measured leaves room for the closing zero, which the resize below cuts
    // off again: "Mar 4, 2025" measures 11, gets 12 and ends as 11.
    std::u16string buffer(std::size_t(length) + 1, u'\0');
    error = U_ZERO_ERROR;
    udat_format(format.get(), moment, reinterpret_cast<UChar*>(buffer.data()),
                int32_t(buffer.size()), nullptr, &error);
    if (U_FAILURE(error))
        return QLocale().toString(when, QLocale::ShortFormat);
    buffer.resize(std::size_t(length));
    return QString::fromStdU16String(buffer);
}

bool isSent(const SignRequest& request)
{
    return request.status == QLatin1String("sent");
}

// The two phrases are translated separately, so a language can place the date where it needs it.
// The bare one serves when the service gave no readable date.
QString datedStatus(const char* bare, const char* dated, const std::optional<QDateTime>& when,
                    const Formatting& formatting)
{
    if (!when)
        return tr(bare);
    return tr(dated).arg(abbreviatedDateTime(*when, formatting));
}

} // namespace

QString abbreviatedDate(const QDateTime& when, const Formatting& formatting)
{
    return formatted(when, UDAT_NONE, UDAT_MEDIUM, formatting);
}

QString abbreviatedDateTime(const QDateTime& when, const Formatting& formatting)
{
    return formatted(when, UDAT_SHORT, UDAT_MEDIUM, formatting);
}

QString summaryLine(const SignRequest& request, const Formatting& formatting)
{
    const QString sent = tr("sent %1").arg(abbreviatedDate(request.createdAt, formatting));
    // With a single signer, a count and a signing order would say nothing useful.
    if (request.signers.size() == 1)
        return sent;
    QString line = tr("%1 of %2 signed").arg(request.signedCount()).arg(request.signers.size());
    line += separator;
    // With no signers the order is left out, giving "0 of 0 signed" and the sent date.
    if (!request.signers.isEmpty())
        line += (request.ordered ? tr("in order") : tr("any order")) + separator;
    return line + sent;
}

QString signerLine(const SignRequest& request, const SignRequest::Signer& signer, bool compact,
                   const Formatting& formatting)
{
    QStringList parts;
    if (!compact)
        parts << signer.email;
    const QString& status = signer.status;
    if (status == QLatin1String("signed"))
        parts << datedStatus("Signed", "Signed %1", signer.signedAt, formatting);
    else if (status == QLatin1String("declined"))
        parts << datedStatus("Declined", "Declined %1", signer.declinedAt, formatting);
    else if (status == QLatin1String("viewed"))
        parts << datedStatus("Opened", "Opened %1", signer.viewedAt, formatting);
    else if (status == QLatin1String("sent"))
        parts << datedStatus("Email sent", "Email sent %1", signer.sentAt, formatting);
    else
        parts << (isSent(request) ? tr("Waits for the previous signer") : tr("Not sent"));
    if (status == QLatin1String("declined") && signer.declineReason &&
        !signer.declineReason->isEmpty())
        parts << QStringLiteral("\u201C%1\u201D").arg(*signer.declineReason);
    // A reminder matters only while the signer still has to act, so its date disappears once they
    // sign or decline.
    if (signer.remindedAt &&
        (status == QLatin1String("sent") || status == QLatin1String("viewed")))
        parts << tr("reminded %1").arg(abbreviatedDateTime(*signer.remindedAt, formatting));
    return parts.join(separator);
}

CardTone signerTone(const SignRequest& request, const SignRequest::Signer& signer)
{
    if (signer.status == QLatin1String("signed"))
        return CardTone::success;
    if (signer.status == QLatin1String("declined"))
        return CardTone::danger;
    if (signer.status == QLatin1String("viewed"))
        return CardTone::accent;
    // Comes after the status checks, so a signer who has opened the document keeps the accent
    // colour even when it is their turn. In a closed request `turn` has no effect.
    if (isSent(request) && signer.turn)
        return CardTone::turnAmber;
    return CardTone::muted;
}

QString signerSymbol(const SignRequest::Signer& signer)
{
    if (signer.status == QLatin1String("signed"))
        return QStringLiteral("checkmark");
    if (signer.status == QLatin1String("declined"))
        return QStringLiteral("xmark");
    if (signer.status == QLatin1String("viewed"))
        return QStringLiteral("eye.fill");
    if (signer.status == QLatin1String("sent"))
        return QStringLiteral("envelope.fill");
    return QStringLiteral("clock");
}

SignerBadge signerBadge(const SignRequest& request, const SignRequest::Signer& signer)
{
    // A number helps only while the signer's place in a real sequence matters. `idx` counts from
    // 0, so the second signer shows 2 until they sign or decline, and then the symbol.
    if (request.ordered && request.signers.size() >= 2 &&
        signer.status != QLatin1String("signed") && signer.status != QLatin1String("declined"))
        return {signer.idx + 1, {}};
    return {std::nullopt, signerSymbol(signer)};
}

// Showing depends on `turn` and enabling on `canRemind`, so a signer reminded moments ago keeps a
// visible but disabled control, which remindToolTip explains.
bool remindShown(const SignRequest& request, const SignRequest::Signer& signer)
{
    return isSent(request) && signer.turn;
}

bool remindEnabled(const SignRequest::Signer& signer, bool inFlight)
{
    return signer.canRemind && !inFlight;
}

QString remindToolTip(const SignRequest::Signer& signer)
{
    if (signer.canRemind)
        return tr("Email %1 their link again").arg(signer.name);
    return tr("A reminder went out less than 10 minutes ago");
}

CardControls controls(const SignRequest& request, bool inFlight)
{
    CardControls shown;
    shown.openSignedShown = request.status == QLatin1String("completed") && request.download;
    shown.openSignedEnabled = !inFlight;
    int turns = 0;
    bool anyRemindable = false;
    // Only signers whose turn it is are counted; `canRemind` on anyone else changes nothing.
    for (const SignRequest::Signer& signer : request.signers) {
        if (!signer.turn)
            continue;
        ++turns;
        anyRemindable = anyRemindable || signer.canRemind;
    }
    // One waiting signer already has a reminder control of their own, so this one needs two. With
    // two waiting and one of them remindable, it is shown and enabled.
    shown.remindAllShown = isSent(request) && turns >= 2;
    shown.remindAllEnabled = !inFlight && anyRemindable;
    // Only pages a browser may be handed; anything else leaves its item out.
    shown.trackingItemShown = request.trackingURL().has_value();
    shown.recordItemShown = request.recordURL().has_value();
    // An expired request can still be canceled; a completed, declined or canceled one can't.
    shown.cancelItemShown = isSent(request) || request.status == QLatin1String("expired");
    return shown;
}

// A count of zero or less means that no email went out, so no note claims one did.
std::optional<QString> remindNote(const QString& name, int reminded)
{
    if (reminded <= 0)
        return std::nullopt;
    return tr("Reminder sent to %1.").arg(name);
}

QString remindAllNote(int reminded)
{
    if (reminded == 1)
        return tr("Reminder sent to 1 person.");
    return tr("Reminders sent to %1 people.").arg(reminded);
}

QString cancelNote()
{
    return tr("Request canceled. The signers were told.");
}

// Index 2 gives "remind2". The key holds nothing of the request, so it tells signers apart only
// within one request.
QString remindKey(const SignRequest::Signer& signer)
{
    return QStringLiteral("remind") + QString::number(signer.idx);
}

QString statusLabel(const QString& status)
{
    // These labels are translated under a context of their own, not the one this file's `tr` uses.
    const auto label = [](const char* text) {
        return QCoreApplication::translate("StatusPill", text);
    };
    if (status == QLatin1String("completed"))
        return label("Completed");
    if (status == QLatin1String("declined"))
        return label("Declined");
    if (status == QLatin1String("canceled"))
        return label("Canceled");
    if (status == QLatin1String("expired"))
        return label("Expired");
    // Takes in "sent" and any unknown status. statusTone falls through in the same way, so the two
    // need to change together for label and colour to agree.
    return label("Waiting");
}

CardTone statusTone(const QString& status)
{
    if (status == QLatin1String("completed"))
        return CardTone::success;
    if (status == QLatin1String("declined"))
        return CardTone::danger;
    if (status == QLatin1String("canceled") || status == QLatin1String("expired"))
        return CardTone::muted;
    return CardTone::waitingAmber;
}

} // namespace parvel::SignRequestCardRules
