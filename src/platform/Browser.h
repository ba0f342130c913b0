#pragma once

#include <QUrl>

#include <functional>

namespace parvel {

// Opens a web page in the person's browser and tells, once it knows, whether one took it. A
// desktop without a browser handler (a fresh install, a server) answers false; so does one whose
// "xdg-open" fails. A browser that stays in the foreground never answers, which counts as taken.
// `opened` runs on the main thread, at most once.
void openInBrowser(const QUrl& url, std::function<void(bool opened)> opened = {});

} // namespace parvel
