#pragma once

#include "pdf/Document.h"

#include <QLineF>
#include <QRectF>

#include <array>
#include <vector>

namespace parvel::pdf {

// The straight vector drawing of a page's own content (annotations left out), in PDF user space:
// what a form draws for its rules and boxes. Curves are left out.
struct PageDrawing {
    // A stroked straight piece of a path that is not an edge of a rectangle.
    struct Segment {
        QLineF line;
        double width = 0; // stroke width in points
    };
    // An axis-aligned rectangle, drawn as one closed subpath or with the re operator.
    struct Box {
        QRectF rect; // lower-left origin
        bool stroked = false;
        bool filled = false;
        double lineWidth = 0;               // stroke width in points, when stroked
        std::array<float, 3> fill{0, 0, 0}; // sRGB, when filled
    };

    std::vector<Segment> segments;
    std::vector<Box> boxes;
};

// Reads the page at `index`. Throws Error.
PageDrawing readPageDrawing(const Document& document, int index);

} // namespace parvel::pdf
