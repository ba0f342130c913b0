#pragma once

#include "platform/Palette.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>

class QHBoxLayout;
class QMessageBox;

namespace parvel {

// Small pieces the share-link sheet and My Links window share.

// One line of plain text, cut with "…" (in the middle unless told otherwise) to the room it gets;
// the whole text shows as its tooltip when cut.
class ElidedText : public QLabel {
    Q_OBJECT
public:
    explicit ElidedText(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    void setElideMode(Qt::TextElideMode mode);
    QString fullText() const { return m_full; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_full;
    Qt::TextElideMode m_mode = Qt::ElideMiddle;
};

// A capsule with a word in a colour, on the same colour at 12 %.
class LinkBadge : public QWidget {
    Q_OBJECT
public:
    LinkBadge(const QString& text, const DynamicColor& color, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    DynamicColor m_color;
};

// A QR code drawn square, module edges kept sharp, inset in a white rounded card.
class QRCodeView : public QWidget {
    Q_OBJECT
public:
    QRCodeView(QImage code, int side, QWidget* parent = nullptr);
    const QImage& code() const { return m_code; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_code;
    int m_side;
};

// A plain-text label in `size` px and a colour that follows the appearance.
QLabel* shareLabel(const QString& text, qreal size, const DynamicColor& color, QWidget* parent,
                   QFont::Weight weight = QFont::Normal);

// Asks "Revoke this link?" as a window-modal question over `parent`, Cancel by default. However
// it ends (Revoke, Cancel, Esc, closed), `finished` runs once with whether Revoke was chosen.
QMessageBox* askToRevokeLink(QWidget* parent, std::function<void(bool revoke)> finished);

// The orange the public-link warnings are written in.
inline constexpr DynamicColor shareOrange = dynamicColor(0xFF9500, 0xFF9F0A);

} // namespace parvel
