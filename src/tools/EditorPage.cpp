/*
 * Turns tool files and an account token into script text for a web page, and decides which URLs
 * that page may load. The scripts share one page variable, window.__amTok: the start script and
 * the later token script write it behind the same origin guard, and the wrapped fetch reads it.
 * Files go from disk through size and read checks into a JSON array, which becomes the argument of
 * the delivery script. The functions keep no state between calls.
 */
#include "tools/EditorPage.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

namespace parvel::EditorPage {

namespace {

// Returns the text with its quotes, so callers insert it without adding any: a"b becomes "a\"b".
QString jsString(const QString& text)
{
    // A JSON string is a valid script string literal; the array wrapper is cut off again.
    const QByteArray json = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cutting one character at each end relies on the compact form, which puts nothing between the
    // brackets and the string.
    return QString::fromUtf8(json.mid(1, json.size() - 2));
}

QString originOf(const QUrl& url)
{
    return url
        .adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment |
                  QUrl::RemoveUserInfo)
        .toString(QUrl::FullyEncoded);
}

// The guard each token assignment runs behind: a real web document of the service's origin.
QString tokenGuard(const QUrl& service)
{
    return QStringLiteral("(location.protocol === 'https:' || location.protocol === 'http:') && "
                          "location.origin === %1")
        .arg(jsString(originOf(service)));
}

bool sameHost(const QUrl& a, const QUrl& b)
{
    return a.host() == b.host();
}

} // namespace

QString sanitizedToken(const QString& token)
{
    // Quotes and backslashes are dropped rather than escaped, so the result can be shorter than
    // the input or empty. Both script builders treat an empty result as no token.
    QString kept;
    for (const QChar c : token)
        if (c.isLetterOrNumber() || c == u'_' || c == u'-' || c == u'.')
            kept += c;
    return kept;
}

bool mayHoldToken(const QUrl& url, const QUrl& service)
{
    const QString scheme = url.scheme().toLower();
    if (scheme != u"https" && scheme != u"http")
        return false;
    return service.isValid() && url.scheme().compare(service.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(service.host(), Qt::CaseInsensitive) == 0 &&
           url.port(scheme == u"https" ? 443 : 80) ==
               service.port(service.scheme().toLower() == u"https" ? 443 : 80);
}

QString applyTokenScript(const std::optional<QString>& token, const QUrl& service)
{
    const QString kept = token ? sanitizedToken(*token) : QString();
    // Having no token is written out as null, so applying it to a live page clears the token set
    // there before.
    const QString value = kept.isEmpty() ? QStringLiteral("null") : u'\'' + kept + u'\'';
    // Both values go in through one arg call, so a percent sequence in the first is not taken for
    // a placeholder of the second.
    return QStringLiteral("if (%1) { window.__amTok = %2; } else { window.__amTok = null; }")
        .arg(tokenGuard(service), value);
}

QString tokenAndFetchScript(const std::optional<QString>& token, const QUrl& service)
{
    const QString kept = token ? sanitizedToken(*token) : QString();
    QString script;
    // Without a token only the assignment is left out. The fetch wrapper is installed anyway and
    // reads the variable on each call, so a token applied later works without a reload.
    if (!kept.isEmpty())
        script +=
            QStringLiteral("if (%1) { window.__amTok = '%2'; }\n").arg(tokenGuard(service), kept);
    // Headers given in init replace those of a Request, so the Request's own are copied first when
    // init has none. An authorization header the page set itself is kept. If anything in the try
    // block throws, the call still reaches the original fetch.
    script += QStringLiteral(R"JS((function () {
  const original = window.fetch;
  if (!original) return;
  window.fetch = function (input, init) {
    try {
      const tok = window.__amTok;
      const url = new URL(typeof input === 'string' ? input : (input && input.url) || String(input),
                          location.href);
      if (tok && url.origin === location.origin && url.pathname.indexOf('/api/') === 0) {
        const source = (init && init.headers) || (input instanceof Request ? input.headers : undefined);
        const headers = new Headers(source || {});
        if (!headers.has('authorization')) headers.set('authorization', 'Bearer ' + tok);
        init = Object.assign({}, init || {}, { headers: headers });
      }
    } catch (e) {}
    return original.call(this, input, init);
  };
})();
)JS");
    return script;
}

QString tidyScript(const QString& privacyText)
{
    // The observer runs tidy after each change to the document, including tidy's own, so the text
    // is written only when it differs. Replacing the pill's text triggers one more run, which
    // finds it equal and stops; an unconditional write would loop forever.
    return QStringLiteral(R"JS((function () {
  const privacy = %1;
  const style = document.createElement('style');
  style.textContent = '.site-header, .site-footer, .site-banner, .skip-link, aside.ha ' +
                      '{ display: none !important; } main { padding-top: 8px; }';
  // At document start there may be no element yet to hold the style sheet.
  function attachStyle() {
    const holder = document.head || document.documentElement;
    if (holder && !style.isConnected) holder.appendChild(style);
  }
  function tidy() {
    attachStyle();
    const main = document.querySelector('main');
    if (!main) return;
    const hero = Array.from(main.children).find(function (c) { return c.classList.contains('tool-hero'); });
    if (!hero) return;
    const next = hero.nextElementSibling;
    for (const child of Array.from(main.children)) {
      if (child !== hero && child !== next && child.style.display !== 'none') child.style.display = 'none';
    }
    if (hero.style.paddingTop !== '12px') hero.style.paddingTop = '12px';
    if (hero.style.paddingBottom !== '0px') hero.style.paddingBottom = '0px';
    const pill = hero.querySelector('.privacy-pill:not(.is-server)');
    if (pill && pill.lastChild && pill.lastChild.nodeType === Node.TEXT_NODE) {
      const text = pill.lastChild.textContent;
      if (text.trim() !== '' && text !== privacy) pill.lastChild.textContent = privacy;
    }
  }
  attachStyle();
  document.addEventListener('DOMContentLoaded', tidy);
  new MutationObserver(tidy).observe(document, { childList: true, subtree: true, characterData: true });
})();
)JS")
        .arg(jsString(privacyText));
}

QString mimeTypeFor(const QString& file)
{
    const QString suffix = QFileInfo(file).suffix();
    if (suffix.isEmpty())
        return QStringLiteral("application/octet-stream");
    // Only the last extension is looked up, behind a made-up base name, so a file's full name
    // can't match a pattern of its own: a.tar.gz is looked up as x.gz.
    const QList<QMimeType> types =
        QMimeDatabase().mimeTypesForFileName(QStringLiteral("x.") + suffix);
    if (types.isEmpty() || types.first().isDefault())
        return QStringLiteral("application/octet-stream");
    return types.first().name();
}

std::optional<QJsonArray> fileItems(const QStringList& files, qint64 limit)
{
    // Sizes are summed before anything is read, so an oversized selection is refused without
    // loading it. Missing files and folders count as 0.
    qint64 total = 0;
    for (const QString& file : files) {
        const QFileInfo info(file);
        total += info.isFile() ? info.size() : 0;
    }
    // A total exactly at the limit passes. The limit applies to the raw bytes; base64 makes the
    // script about a third longer.
    if (total <= 0 || total > limit)
        return std::nullopt;
    QJsonArray items;
    for (const QString& file : files) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = in.readAll();
        // A read that fails partway drops the whole file, so the page never gets a truncated one.
        if (in.error() != QFileDevice::NoError)
            continue;
        items.append(QJsonObject{{"name", QFileInfo(file).fileName()},
                                 {"type", mimeTypeFor(file)},
                                 {"b64", QString::fromLatin1(bytes.toBase64())}});
    }
    if (items.isEmpty())
        return std::nullopt;
    return items;
}

QString deliveryScript(const QJsonArray& items)
{
    // JSON text is also a valid script array literal, so it is passed as the argument without
    // parsing.
    const QString json = QString::fromUtf8(QJsonDocument(items).toJson(QJsonDocument::Compact));
    // Looks for the input up to 150 times, 100 ms apart, so it gives up with false after about 15
    // seconds. A DataTransfer is used because script can't construct a FileList directly.
    // Assigning files fires no event, so a bubbling change event is dispatched for the framework
    // to notice them.
    return QStringLiteral(R"JS((async function (files) {
  function owned(el) {
    return Object.keys(el).some(function (k) { return k.indexOf('__reactProps') === 0; });
  }
  for (let i = 0; i < 150; i++) {
    const input = Array.from(document.querySelectorAll('main input[type=file]')).find(owned);
    if (input) {
      const list = new DataTransfer();
      for (const f of files) {
        const raw = atob(f.b64);
        const bytes = new Uint8Array(raw.length);
        for (let j = 0; j < raw.length; j++) bytes[j] = raw.charCodeAt(j);
        list.items.add(new File([bytes], f.name, { type: f.type }));
      }
      input.files = list.files;
      input.dispatchEvent(new Event('change', { bubbles: true }));
      return true;
    }
    await new Promise(function (r) { setTimeout(r, 100); });
  }
  return false;
})(%1);
)JS")
        .arg(json);
}

bool mayOpenOutside(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

Decision decideNavigation(const QUrl& url, bool mainFrame, Navigation kind, const QUrl& page)
{
    if (url.isEmpty())
        return Decision::cancel;
    const QString scheme = url.scheme();
    if (scheme == u"blob" || scheme == u"data" || scheme == u"about")
        return Decision::allow;
    // Comes before the host checks, so an embedded frame may load content from other hosts without
    // opening the browser.
    if (!mainFrame)
        return Decision::allow;
    if (sameHost(url, page) && url.path() == page.path())
        return Decision::allow;
    if (kind == Navigation::other && sameHost(url, page))
        return Decision::allow;
    return mayOpenOutside(url) ? Decision::openOutside : Decision::cancel;
}

Decision decideNewWindow(const QUrl& url, const QUrl& page)
{
    if (url.isEmpty())
        return Decision::cancel;
    // Unlike a navigation, a new window for a data: or about: URL is cancelled, since only blob:
    // is accepted here without a matching host.
    if (sameHost(url, page) || url.scheme() == u"blob")
        return Decision::loadHere;
    return mayOpenOutside(url) ? Decision::openOutside : Decision::cancel;
}

} // namespace parvel::EditorPage
