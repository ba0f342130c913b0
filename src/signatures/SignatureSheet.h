#pragma once

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QComboBox;
class QLineEdit;
class QPushButton;
class QStackedLayout;

namespace parvel {

class Segments;
class SignaturePad;

// The sheet in which the person makes a new saved signature: drawn with the mouse, typed in a
// handwriting font, or imported from a picture whose white paper becomes transparent. Save
// stores it through the shared SignatureStore, hands it to `done` and closes.
class SignatureSheet : public QDialog {
    Q_OBJECT
public:
    enum class Way { draw, type, image };
    using Stroke = QList<QPointF>;

    SignatureSheet(std::function<void(const QImage&)> done, QWidget* parent = nullptr);

    static constexpr QSize pad{520, 200};
    // The handwriting fonts offered, the first being the default.
    static const QStringList& fonts();
    // The ink colours offered, black first.
    static const QList<QColor>& inks();

    // The current way's signature as a picture, or nothing while there is nothing to save.
    std::optional<QImage> render() const;
    // A drawn signature: the strokes of two points or more, cropped to their ink plus 6 points,
    // at 3 pixels a point. Nothing without such a stroke.
    static std::optional<QImage> renderStrokes(const QList<Stroke>& strokes, const QColor& ink);
    // A typed signature: the text as given in `font` at 64 points, 8 points of space around it,
    // at 3 pixels a point. Nothing when it is blank.
    static std::optional<QImage> renderTyped(const QString& typed, const QString& font,
                                             const QColor& ink);

    Way way() const { return m_way; }
    void setWay(Way way);
    QColor ink() const { return m_ink; }
    void setInk(const QColor& ink);
    QString font() const { return m_font; }
    void setFont(const QString& font);
    QString typed() const;
    void setTyped(const QString& text);
    const QList<Stroke>& strokes() const;
    void addStroke(const Stroke& stroke);
    void setImported(const QImage& picture);
    void clear();
    void save();
    QPushButton* saveButton() const { return m_save; }

private:
    void choosePicture();
    void refresh();

    std::function<void(const QImage&)> m_done;
    Way m_way = Way::draw;
    QString m_font;
    QColor m_ink = Qt::black;
    std::optional<QImage> m_imported;
    Segments* m_ways = nullptr;
    SignaturePad* m_pad = nullptr;
    QLineEdit* m_typed = nullptr;
    QWidget* m_pictureChooser = nullptr;
    QComboBox* m_fonts = nullptr;
    QPushButton* m_clear = nullptr;
    QPushButton* m_save = nullptr;
    QList<QWidget*> m_swatches;
};

} // namespace parvel
