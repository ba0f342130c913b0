#pragma once

#include <QList>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// One card of the first-run tour.
struct TourStep {
    std::optional<QString> anchor; // the control lit through the backdrop
    bool top = false;              // without a lit control: near the top instead of centred
    QString title;
    QString text;
    QString symbol;
    std::optional<QString> tryIt;                   // the invitation to act
    std::function<bool(const DocState&)> done;      // the step ends by itself once this holds
};

// The eleven steps, in order, built once.
const QList<TourStep>& tourSteps();
// The title of the first step, which also names the sample document's copy.
QString tourWelcomeTitle();

// Where the card goes in an overlay of `size`, beside the lit control's `hole` (grown by its
// margin already) or, without one, centred or near the top. The card is 330 wide and taken as
// 190 high for placing.
inline constexpr qreal tourCardWidth = 330;
inline constexpr qreal tourCardPlacingHeight = 190;
QPointF tourCardOrigin(const QSizeF& size, const std::optional<QRectF>& hole, bool top);

} // namespace parvel
