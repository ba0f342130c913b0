#pragma once

#include "pdf/Page.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QRectF>
#include <QStringList>

#include <memory>

namespace parvel::pdf {

// A recording of one page's drawing, made once (under the document's lock) and replayed as often
// as needed without the document: any thread may rasterise any part of it at any scale. The
// recording is in MuPDF's device space for the page (see Page::userToDevice), one unit a point.
class DisplayList {
public:
    enum class Layer {
        Contents,    // the page's own content stream
        Annotations, // annotations and form fields, drawn over the contents
    };

    DisplayList() = default;

    // Records one layer of `page`. For the annotation layer, annotations whose subtype name (for
    // example "Square") is in `skipSubtypes`, or whose object number is in `skipObjects`, are left
    // out, so that a view can draw them itself (a shape, an annotation being dragged). Throws
    // Error.
    static DisplayList record(const Page& page, Layer layer, const QStringList& skipSubtypes = {},
                              const QList<int>& skipObjects = {});
    // Starts recording the contents of `page` on a thread of its own, from a reading of the
    // document's file of its own, and returns: the document itself stays free meanwhile, for the
    // view that is being made to show the page. The next record() of that page's contents waits
    // for this recording and takes it instead of running the page again, unless the document
    // changed in between or the recording failed. Does nothing for a document changed since it
    // was read, whose file no longer shows it. Throws Error.
    static void recordAhead(const Page& page);

    bool isNull() const { return !d; }
    // True when nothing at all was recorded (a page without annotations, say).
    bool isEmpty() const;
    Layer layer() const;

    // Decodes the recording's pictures whole, at the resolution that drawing it at `scale` needs,
    // into MuPDF's cache: the page's tiles drawn next find them there. Left alone, each tile
    // decodes only the part it shows, which for a compressed scan means decoding all the rows
    // above it as well, again for every tile. Pictures that would come out very large at this
    // scale (a page zoomed far in) are left to the tiles. Safe on any thread; a picture that fails
    // is left for the drawing to report.
    void decodePictures(double scale) const;

    // Rasterises the pixel rectangle `pixels` of the recording scaled by `scale` (so pixel (0, 0)
    // is device point (0, 0)). The contents layer comes out on white; the annotation layer on a
    // transparent background. The image is RGB32 (contents) or ARGB32 premultiplied
    // (annotations), sized like `pixels`. Safe on any
    // thread, concurrently. Throws Error.
    // `reuse`, when it has the right size and format, is drawn into instead of a new image.
    QImage render(double scale, const QRect& pixels, QImage reuse = {}) const;

    struct Data; // internal to src/pdf

private:
    std::shared_ptr<Data> d;
};

} // namespace parvel::pdf
