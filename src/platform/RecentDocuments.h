#pragma once

#include <QList>
#include <QString>
#include <QUrl>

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

private:
    QString m_path;
};

} // namespace parvel
