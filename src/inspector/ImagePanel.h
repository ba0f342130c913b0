#pragma once

#include "textengine/TextEngineTypes.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace parvel {

class DocState;
class NumberField;

// Edits the picture selected with the edit-text tool: its size (aspect kept, top edge in
// place), replacing it with an image file, or deleting it.
class ImagePanel : public QWidget {
    Q_OBJECT
public:
    // Where edits go; by default the document state's editPicture.
    using PictureSink = std::function<void(const PageImage&, std::optional<QRectF> rect,
                                           bool remove, std::optional<QString> file)>;
    ImagePanel(DocState& state, const PageImage& img, QWidget* parent = nullptr,
               PictureSink sink = {});

    // The rectangle a new width (or height) gives: the aspect kept and the top edge where it
    // was; none when the width comes to 4 pt or less.
    static std::optional<QRectF> resizedToWidth(const PageImage& img, double width);
    static std::optional<QRectF> resizedToHeight(const PageImage& img, double height);

    QLabel* header() const { return m_header; }
    NumberField* widthField() const { return m_width; }
    NumberField* heightField() const { return m_height; }
    QAbstractButton* replaceButton() const { return m_replace; }
    QAbstractButton* deleteButton() const { return m_delete; }

private:
    void resize(const std::optional<QRectF>& rect);

    DocState& m_state;
    PageImage m_img;
    PictureSink m_sink;
    QLabel* m_header;
    NumberField* m_width;
    NumberField* m_height;
    QAbstractButton* m_replace;
    QAbstractButton* m_delete;
};

} // namespace parvel
