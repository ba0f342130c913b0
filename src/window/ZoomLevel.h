#pragma once

#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <QMenu>

namespace parvel {

class DocState;
class PageView;

// The toolbar's zoom readout ("125%"). A click opens a menu of zoom levels and two fits once the
// double-click interval has passed; a second click within it fits the page width instead. The
// clicks are counted here, since Qt reports a double click but no third one.
class ZoomLevel : public QWidget {
    Q_OBJECT
public:
    static const QList<int>& levels(); // 50 … 300

    ZoomLevel(DocState& state, std::function<PageView*()> pageView, QWidget* parent = nullptr);

    static QString titleFor(double zoom);
    QString title() const { return m_title; }
    int clickCount() const { return m_clicks; }

    // The menu as a click would open it (null while none is open).
    QMenu* menu() const { return m_menu; }
    QMenu* buildMenu();
    // A level n sets n ÷ 100 within the view's limits; none without a page view.
    void chooseLevel(int percent);
    void fitPage();
    void fitWidth();

    QSize sizeHint() const override { return {48, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void update();
    void press(const QPoint& position);
    void openMenu();

    QPointer<DocState> m_state;
    std::function<PageView*()> m_pageView;
    QString m_title;
    QTimer m_pending;
    QElapsedTimer m_lastPress;
    QPoint m_lastPosition;
    int m_clicks = 0;
    QPointer<QMenu> m_menu;
};

} // namespace parvel
