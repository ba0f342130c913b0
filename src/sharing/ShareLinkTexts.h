#pragma once

#include "sharing/ShareLinkItem.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel {

// How dates are written: with ICU, in `locale` (an ICU locale name such as "en_US"; empty: the
// person's own) and `timeZone` (an Olson id; empty: this computer's).
struct ShareLinkFormatting {
    QString locale;
    QString timeZone;
};

// "Mar 4, 2025": the abbreviated date style without a time.
QString shareLinkDate(const QDateTime& when, const ShareLinkFormatting& formatting = {});

// `when` as a phrase relative to `now` in words, with wide units: "yesterday", "3 hours ago",
// "in 2 weeks".
QString shareLinkRelativeDate(const QDateTime& when, const QDateTime& now,
                              const ShareLinkFormatting& formatting = {});

// One line describing a link's settings, its parts joined by " · ": "Public" or "Private"; the
// end date ("until Mar 4, 2025") when one is given, else the lifetime ("7 days") unless
// `hideDays`; "download allowed" or "view only"; and "password" when there is one. A link with a
// password is never public.
QString shareLinkSummary(bool listed, bool hasPassword, bool allowDownload,
                         const std::optional<QDateTime>& until, int days, bool hideDays,
                         const ShareLinkFormatting& formatting = {});

// The My Links row's line: views, downloads, "until <date>" or "Expired", and when it was last
// opened, relative to `now`.
QString shareLinkMetaLine(const ShareLinkItem& item, const QDateTime& now,
                          const ShareLinkFormatting& formatting = {});

// "1 day" or "<n> days".
QString shareLinkDaysText(int days);

// The "Send to" text cut into addresses at commas, spaces, semicolons and line feeds, empty
// pieces dropped; a tab or a CR is not a separator.
QStringList splitEmailList(const QString& text);

// Whether the "Send to" text may be sent: empty once trimmed, or every piece an address.
bool shareLinkAddressesValid(const QString& to);

} // namespace parvel
