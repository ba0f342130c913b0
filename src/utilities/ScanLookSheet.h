#pragma once

#include "pdf/Document.h"
#include "utilities/ScanLook.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;
class QCheckBox;
class QStackedWidget;

namespace parvel {

class DocState;
class Segments;

// The "Looks scanned" sheet: the effect's settings on the left, a live preview of one page on
// the right, and "Save As…", which writes the scanned-looking copy of the whole document. The
// document itself is only read.
class ScanLookSheet : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        // The file to write; empty when the person cancels.
        std::function<QString(QWidget* parent, const QString& suggested)> askSavePath;
        std::function<void(const QString& path)> reveal;
    };

    // `name` is the base of the suggested file name; `folder` where the save panel opens.
    ScanLookSheet(pdf::Document document, QString name, QString folder, QWidget* parent = nullptr);

    // Presents the sheet for the `showScan` flag; `reveal` shows a saved copy in its folder.
    static void install(std::function<void(const QString& path)> reveal);
    // The name and folder the sheet suggests for a document: its file's base name and folder,
    // or "Document" in the documents folder when it has no file.
    static std::pair<QString, QString> suggestionFor(const DocState& state);

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    const ScanSettings& settings() const { return m_settings; }
    void setSettings(const ScanSettings& settings);
    int page() const { return m_page; }
    void setPage(int page);
    const QImage& preview() const { return m_preview; }
    std::optional<double> working() const { return m_working; }
    int renders() const { return m_renders; }
    QString suggestedPath() const;

    // "Save As…": asks where, then writes the copy.
    void save();

signals:
    void previewChanged();
    void progressChanged(double fraction);
    void saved(const QString& path);

private:
    QWidget* buildControls();
    QWidget* buildPreview();
    void schedulePreview();
    void renderPreview();
    void refresh();
    void showPreview();
    void resizeEvent(QResizeEvent* event) override;

    pdf::Document m_document;
    QString m_name;
    QString m_folder;
    Hooks m_hooks;
    ScanSettings m_settings;
    int m_page = 0;
    int m_pageCount = 0;
    QImage m_preview;
    std::optional<double> m_working;
    int m_renders = 0;
    // The newest preview asked for; a render for an older one is dropped.
    quint64 m_generation = 0;
    bool m_rendering = false;
    bool m_renderAgain = false;
    QTimer m_debounce;

    Segments* m_colour = nullptr;
    QCheckBox* m_border = nullptr;
    QList<std::function<void()>> m_syncRows;
    QStackedWidget* m_previewStack = nullptr;
    QLabel* m_picture = nullptr;
    QLabel* m_pageText = nullptr;
    QPushButton* m_previous = nullptr;
    QPushButton* m_next = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_saveButton = nullptr;
};

} // namespace parvel
