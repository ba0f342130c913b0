#pragma once

#include "pdf/Document.h"
#include "pdf/TextEngineDocument.h"

#include <QByteArray>
#include <QRectF>

#include <optional>
#include <vector>

namespace parvel::pdf {

// A change to one picture that a page's own content draws.
struct PictureEdit {
    int ordinal = 0;             // its place among the pictures the page's content draws
    std::optional<QRectF> frame; // the new frame of its bounds on the page (page space)
    bool remove = false;
    QByteArray replacement; // the new picture's file (JPEG or PNG); empty keeps the picture
};

// Moves, resizes, replaces and removes pictures of page `index`, leaving everything else as it
// was, drawing order included: a picture keeps its place in the content. `drawn` lists the
// pictures the page's own content draws, as read before the edit, in order; when the content
// turns out to draw others, nothing is changed. Throws Error.
void editPictures(const Document& doc, int index, const std::vector<PictureEdit>& edits,
                  const std::vector<EngineImage>& drawn);

} // namespace parvel::pdf
