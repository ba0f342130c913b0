#include "fixtures/DamagedPdfs.h"
#include "PageViewTestSupport.h"
#include "pdf/RenderLimits.h"
#include "support/LimitsFor.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// Grey pixels (the placeholder's words) in the middle band of page 0 as the view shows it.
int greyPixels(PageView& view)
{
    const QImage shot = view.viewport()->grab().toImage();
    const double dpr = shot.devicePixelRatio();
    const QPointF a = view.convertPointFromPage({100, 500}, 0) * dpr;
    const QPointF b = view.convertPointFromPage({500, 300}, 0) * dpr;
    const QRect band = QRectF(a, b).normalized().toRect().intersected(shot.rect());
    int grey = 0;
    for (int y = band.top(); y <= band.bottom(); ++y) {
        for (int x = band.left(); x <= band.right(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            if (c.red() < 200 && std::abs(c.red() - c.blue()) < 20 &&
                std::abs(c.red() - c.green()) < 20)
                ++grey;
        }
    }
    return grey;
}

} // namespace

// A page past its drawing limits shows a placeholder that says so, in place of a blank page,
// and the view goes on answering.
TEST(PageViewFailure, APageTooCostlyToDrawShowsAPlaceholder)
{
    const test::LimitsFor limits({std::chrono::milliseconds(300), size_t(256) << 20});
    const struct Case {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"DecompressionBomb", damaged::jbig2Bomb(65000, 65000)}, // fails in the tiles
        {"RenderBomb", damaged::formBomb(9, 10)},                // fails while recording
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto view = test::shownView(pdf::Document::openData(c.bytes));
        view->setScaleFactor(1.0);
        EXPECT_TRUE(
            test::waitFor([&] { return view->isFullyRendered() && greyPixels(*view) > 20; }));
    }
}
