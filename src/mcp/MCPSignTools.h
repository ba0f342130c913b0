#pragma once

#include "mcp/MCPTool.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>

namespace parvel {

// The signing group: sign_document.
std::vector<MCPTool> signTools();

// Where sign_document puts a picture of `picture` pixels on a page whose crop box is `crop`
// (PDF user space, y up): the signature's rectangle and the date's baseline start.
struct SignPlacement {
    QRectF signature;
    QPointF dateBaseline;
};
SignPlacement signPlacement(const QRectF& crop, QSize picture, std::optional<double> x,
                            std::optional<double> y, std::optional<double> width);

} // namespace parvel
