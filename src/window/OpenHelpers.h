#pragma once

#include "pdf/PageWorkStop.h"
#include "window/PositionStore.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

namespace pdf {
class Document;
}
class DocState;
class PageView;
class Settings;

// What a document window does as its document opens: it brings back the sidebar as the person
// last left it in any window and the page and zoom last used for this file, then shows at most
// one hint in the message line (a locked file, a form, a scan). While the person works it keeps
// those remembered values up to date.
//
// The file's remembered place is read when the helpers are made, before the page view's first
// automatic fit reports its zoom; and nothing is stored for the file until that place has been
// put back, so opening and closing a file quickly never overwrites where the person left it.
class OpenHelpers : public QObject {
    Q_OBJECT
public:
    static constexpr int restoreDelayMs = 700;

    // `path` is the document's file, empty for a document that was never saved. `pageView`
    // gives the window's page view, or null once it is gone.
    OpenHelpers(DocState& state, const QString& path, Settings& settings,
                std::function<PageView*()> pageView, QObject* parent = nullptr);
    ~OpenHelpers() override;

    // The document came on screen: restores the sidebar at once, and the place and the hint
    // after restoreDelayMs.
    void start();
    // The file got another path (saved elsewhere, renamed).
    void setPath(const QString& path) { m_path = path; }
    bool restored() const { return m_restored; }

    static QString lockedHint();
    static QString formHint();
    static QString scanHint();
    // The hint for the document as it is now, if one applies.
    static std::optional<QString> hintFor(const DocState& state, const QString& path);
    // The same from the document alone; reads its first page's text (any thread).
    static std::optional<QString> hintFor(const pdf::Document& pdf, const QString& path);

signals:
    void finished(); // the place was restored and the hint, if any, shown

private:
    void restoreSidebar();
    void restorePlace();
    void showHint();
    void savePosition();

    QPointer<DocState> m_state;
    QString m_path;
    Settings& m_settings;
    PositionStore m_positions;
    std::function<PageView*()> m_pageView;
    std::optional<PositionStore::Position> m_remembered;
    bool m_started = false;
    bool m_restored = false;
    // Stops the reading of the first page when the helpers go with their window.
    pdf::PageWorkStop m_stop;
};

} // namespace parvel
