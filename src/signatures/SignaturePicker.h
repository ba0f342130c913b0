#pragma once

#include "signatures/PictureTile.h"

#include <QAbstractButton>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QGridLayout;
class QLabel;

namespace parvel {

class DocState;
class Segments;
class SignatureStore;

// A section heading of the signature panel, upper-cased.
class PanelSection : public QWidget {
public:
    explicit PanelSection(const QString& title, QWidget* parent = nullptr);
};

// An action row: an accent symbol and a title, with a soft fill under the pointer.
class PanelRow : public QAbstractButton {
public:
    PanelRow(const QString& title, const QString& symbol, std::function<void()> action,
             QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString m_symbol;
    bool m_hover = false;
};

// One saved signature in the grid: click picks it, drag offers its picture, and the badge shown
// under the pointer (or the context menu) deletes it at once.
class SignatureTile : public PictureTile {
    Q_OBJECT
public:
    SignatureTile(const QImage& image, bool picked, std::function<void()> pick,
                  std::function<void()> remove, QWidget* parent = nullptr);
    bool picked() const { return chosen(); }
    QAbstractButton* deleteBadge() const { return m_badge; }
    QSize sizeHint() const override { return {120, 58}; }

protected:
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    QAbstractButton* m_badge;
};

// The Sign tool's side panel: the look of placed signatures with its preview, the saved
// signatures to pick, drag or delete and a tile for a new one, the quick actions, and signing
// with others.
class SignaturePicker : public QWidget {
    Q_OBJECT
public:
    // What the quick-action rows run; a row without its action is shown disabled.
    struct QuickActions {
        std::function<void(DocState&)> signAndDate;
        std::function<void(DocState&)> initialEveryPage;
        std::function<void(DocState&)> addSigningRecord;
    };
    static void setQuickActions(QuickActions actions);
    static QuickActions installedQuickActions();
    // Makes the block under "Ask others to sign…" that follows the requests already sent; none
    // leaves the section without it.
    using WithOthers = std::function<QWidget*(QWidget* parent)>;
    static void setWithOthers(WithOthers make);

    explicit SignaturePicker(DocState& state, QWidget* parent = nullptr);
    SignaturePicker(DocState& state, SignatureStore& store, QWidget* parent = nullptr);

    QString look() const { return m_look; }
    void setLook(const QString& look);
    // The tiles in grid order, "New signature" last.
    QList<QAbstractButton*> tiles() const;
    QLabel* preview() const { return m_preview; }

private:
    void rebuildGrid();
    void updatePreview();

    QPointer<DocState> m_state;
    SignatureStore& m_store;
    QString m_look;
    Segments* m_looks = nullptr;
    QLabel* m_preview = nullptr;
    QGridLayout* m_grid = nullptr;
    QWidget* m_gridHost = nullptr;
    QList<QAbstractButton*> m_tiles;
    QHash<QString, QImage> m_loaded; // path → picture, so a picked tile is known again
};

} // namespace parvel
