#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

class Settings;

// After an update, the first launch of the new version lists what is new, once. A first
// installation only records its version.
namespace WhatsNew {

QStringList whatsNewLines();
// "What's new in Parvel <version>".
QString title(const QString& version);
// The lines, each after a bullet, one a line.
QString informativeText();

// Records `version` as seen and calls `show` when a different version was seen before.
void showWhatsNewIfUpdated(Settings& settings, const QString& version,
                           const std::function<void(const QString& title, const QString& text)>& show);

} // namespace WhatsNew
} // namespace parvel
