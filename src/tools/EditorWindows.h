#pragma once

#include "cloud/ToolCatalogue.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

namespace parvel {

class EditorWebHost;
struct EditorWebSetup;

// The windows that show the service's own page for a tool, at most one per tool.
class EditorWindows : public QObject {
    Q_OBJECT
public:
    static EditorWindows& shared();

    // Where a page's token comes from. It must give a fresh short-lived access token (never the
    // device's long-lived one), or nothing; until set, pages get none.
    using TokenSource = std::function<QCoro::Task<std::optional<QString>>()>;
    void setToken(TokenSource source) { m_token = std::move(source); }

    // Opens the tool's window with the files, or brings its window forward and hands the files
    // to the page as it is. `copies` are files made for the window (the open document written
    // out for it): they are removed once that window is gone, or at once when none opens.
    QCoro::Task<void> open(Tool tool, QStringList files, QStringList copies = {});

    // The open window of a tool, or none.
    EditorWebHost* host(const QString& slug) const;
    QStringList openSlugs() const;

    // Gives every open page a fresh token; the timer does this every ten minutes.
    QCoro::Task<void> refreshTokens();

    // For tests: makes the hosts instead of the web engine module.
    using Factory = std::function<EditorWebHost*(const EditorWebSetup&)>;
    void setFactory(Factory factory) { m_factory = std::move(factory); }
    // Where downloads go; by default the Downloads folder.
    void setDownloadsFolder(std::function<QString()> folder) { m_downloads = std::move(folder); }
    void setReveal(std::function<void(const QString&)> reveal) { m_reveal = std::move(reveal); }
    void setLoaded(std::function<void(bool)> loaded) { m_loaded = std::move(loaded); }

    // The module's factory, or nothing when the module can't be loaded.
    static Factory moduleFactory();

    static constexpr int kRefreshSeconds = 600;

private:
    EditorWindows() = default;
    QCoro::Task<std::optional<QString>> freshToken();
    void placeWindow(QWidget* window);

    struct Entry {
        QPointer<QWidget> window;
        EditorWebHost* host = nullptr;
    };
    QMap<QString, Entry> m_open;
    TokenSource m_token;
    Factory m_factory;
    std::function<QString()> m_downloads;
    std::function<void(const QString&)> m_reveal;
    std::function<void(bool)> m_loaded;
    QTimer* m_refresh = nullptr;
};

// Where a page's download lands in `folder`: the suggested name reduced to its last path
// component and made safe like any output name, then numbered " 2", " 3"… while the name is
// taken on disk or by a download still running.
QString editorDownloadPath(const QString& folder, const QString& suggested,
                           const QSet<QString>& reserved = {});

} // namespace parvel
