#pragma once

#include "document/Mark.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

class QHBoxLayout;
class QMenu;
class QToolButton;

namespace parvel {

class DocState;
class Settings;
class ToolChip;

// The bar of tool chips above the canvas, from the person's tool row: tool chips, separators
// and quick buttons, then the More menu and the Ask AI chip. The chips show their titles (Edit
// text, Sign, Stamp and the quick buttons) when the row is wide enough for them all, else
// symbols only; what does not fit even then moves into the More menu, in row order.
class ToolRow : public QWidget {
    Q_OBJECT
public:
    ToolRow(DocState& state, Settings& settings, QWidget* parent = nullptr);

    const QStringList& items() const { return m_items; }
    // The tools the More menu offers: not Select or Hand, and not in the row.
    QList<Mark> moreTools() const;
    // Row items that did not fit and are offered in the More menu, in row order.
    const QStringList& overflow() const { return m_overflow; }
    bool showsTitles() const { return m_titles; }
    QList<ToolChip*> chips() const;
    QToolButton* moreButton() const { return m_more; }
    QToolButton* askAIButton() const { return m_askAI; }
    // The More menu as it opens now.
    QMenu* buildMoreMenu();

    // What a tool chip and a tool entry of the More menu do.
    void chooseTool(Mark mark);
    void compareSideBySide();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void reload();
    void rebuildChips();
    void arrange();
    void refresh();
    void watchForPageText(int page, int checksLeft);

    QPointer<DocState> m_state;
    Settings& m_settings;
    QStringList m_items;
    QStringList m_overflow;
    bool m_titles = true;
    bool m_arrangeWhenShown = false;
    QWidget* m_chipsArea = nullptr;
    QHBoxLayout* m_chipsLayout = nullptr;
    QList<QPair<QString, QWidget*>> m_views; // per item, in row order
    QToolButton* m_more = nullptr;
    QToolButton* m_askAI = nullptr;
    int m_askAIFullWidth = 0;
};

} // namespace parvel
