#pragma once

#include "tools/Compressor.h"

#include <QAbstractButton>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class DocState;
class OpenDocument;
class SizeEstimator;
class SoftButton;

// One compression level in the panel: radio mark, label, hint and estimate.
class LevelRow : public QAbstractButton {
    Q_OBJECT
public:
    LevelRow(const Compressor::Level& level, QWidget* parent = nullptr);
    const QString& id() const { return m_level.id; }
    void setOn(bool on);
    void setEstimate(const QString& text);
    const QString& estimate() const { return m_estimate; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Compressor::Level m_level;
    bool m_on = false;
    QString m_estimate;
};

// The popover content: levels with estimated sizes and the two ways to compress.
class CompressPanel : public QWidget {
    Q_OBJECT
public:
    CompressPanel(DocState& state, OpenDocument* document, DocumentSize* size,
                  std::function<void()> close, QWidget* parent = nullptr);
    // The copy made for the size estimates goes with the panel.
    ~CompressPanel() override;

    const QString& level() const { return m_level; }
    bool busy() const { return m_busy; }
    QList<LevelRow*> rows() const { return m_rows; }
    QAbstractButton* compressButton() const { return m_compress; }
    SoftButton* copyButton() const { return m_copy; }
    SizeEstimator* estimator() const { return m_estimator; }
    // Where copies go for a document without a file.
    void setDownloadsFolder(const QString& folder) { m_downloads = folder; }

    // Starts loading the tool; the panel shows a spinner until it is there.
    QCoro::Task<> load();
    QCoro::Task<> run(bool saveCopy);

private:
    void setTool(const Tool& tool);
    void setBusy(bool busy);
    void pick(const QString& id);
    void showFigures();
    // The alert outlives the popover, which is gone by the time the copy is written: it belongs
    // to the document's window (application-modal without one).
    static void askAboutCopy(DocState* state, const QString& copy);

    QPointer<DocState> m_state;
    QPointer<OpenDocument> m_document;
    QPointer<DocumentSize> m_size;
    QLabel* m_now = nullptr;
    std::function<void()> m_close;
    std::optional<Tool> m_tool;
    QString m_level;
    SizeEstimator* m_estimator = nullptr;
    std::optional<QString> m_input;
    bool m_busy = false;
    QString m_downloads;

    QVBoxLayout* m_levelBox = nullptr;
    QWidget* m_spinner = nullptr;
    QWidget* m_status = nullptr;
    QAbstractButton* m_compress = nullptr;
    SoftButton* m_copy = nullptr;
    QList<LevelRow*> m_rows;
};

// The size capsule at the top of the document: shows the document's size from 500,000 bytes
// up and opens the compress panel.
class CompressButton : public QAbstractButton {
    Q_OBJECT
public:
    CompressButton(DocState& state, OpenDocument* document, QWidget* parent = nullptr);

    static constexpr qint64 kShownFrom = 500000;
    DocumentSize& size() { return *m_size; }
    CompressPanel* panel() const { return m_panel; }
    QWidget* popup() const { return m_popup; }
    void openPanel();
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sizeChanged(qint64 bytes);

    DocState& m_state;
    QPointer<OpenDocument> m_document;
    DocumentSize* m_size = nullptr;
    QTimer m_timer;
    QPointer<QWidget> m_popup;
    QPointer<CompressPanel> m_panel;
};

} // namespace parvel
