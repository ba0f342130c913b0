#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

class QObject;

namespace parvel {

// The desktop's shared list of recently used files (the freedesktop recently-used.xbel), which
// file choosers and other programs read too.
class RecentDocuments {
public:
    explicit RecentDocuments(QString xbelPath = defaultPath());

    static QString defaultPath();

    // Most recently used first.
    QList<QUrl> urls() const;
    // Records a use of `url` now, keeping every other program's entries as they are.
    bool note(const QUrl& url, const QString& mimeType = QStringLiteral("application/pdf"));
    // The same on a thread of its own, one write after another in the order asked: the list is
    // flushed to disk as it is written, which a busy disk makes slow. `written` then runs on
    // `context`'s thread, unless `context` is gone.
    void noteAside(const QUrl& url, QObject* context = nullptr, std::function<void()> written = {});

private:
    QString m_path;
};

} // namespace parvel
