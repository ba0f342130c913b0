#pragma once

#include "document/DocumentController.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

class QHBoxLayout;

#include <memory>

namespace parvel {

class PageView;
class CanvasHost;
class CanvasView;
class SavePill;
class Settings;
class PendingRequests;
class UndoManager;
class DocState;

// The content of one document tab: the window's document state and the page view filling it.
// It carries out what waited for this document (a tool or an action from the desktop), records
// the file among the recent PDFs and reports the number of tabs of its window to its state.
class DocumentView : public QWidget {
    Q_OBJECT
public:
    DocumentView(OpenDocument* document, PendingRequests& pending, QWidget* parent = nullptr);
    ~DocumentView() override;

    OpenDocument* document() const { return m_document; }
    DocState* state() const { return m_state.get(); }
    PageView* pageView() const { return m_pageView; }
    CanvasView* canvas() const;
    UndoManager* undoManager() const { return m_undo; }
    QString title() const;
    // The save-status pill at the top of the document.
    void addSavePill(DocumentController& controller, Settings& settings);
    SavePill* savePill() const { return m_savePill; }

    // The tab count last reported by the window (1 outside any tab group).
    int tabCount() const;

signals:
    void toolRequested(const QString& slug);     // "pendingTool", 0.6 s after showing
    void actionRequested(const QString& action); // "pendingAction", 0.7 s after showing
    void welcomeRequested();
    void titleChanged();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void connectFields();
    void firstShown();
    void reportTabCount();

    QPointer<OpenDocument> m_document;
    PendingRequests& m_pending;
    std::unique_ptr<DocState> m_state;
    UndoManager* m_undo = nullptr;
    CanvasHost* m_host = nullptr;
    PageView* m_pageView = nullptr;
    SavePill* m_savePill = nullptr;
    QHBoxLayout* m_header = nullptr;
    QTimer m_tabTimer;
    bool m_shown = false;
};

} // namespace parvel
