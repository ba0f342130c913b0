// Search matches are drawn over their pages, the current one in its own colour, and a flashed
// rectangle shows for a second.

#include "PageViewTestSupport.h"

#include "pdf/Search.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

QColor colorAt(PageView& view, QPointF viewPoint)
{
    const QImage shot = view.viewport()->grab().toImage();
    return shot.pixelColor((viewPoint * shot.devicePixelRatio()).toPoint());
}

bool isWhite(const QColor& c)
{
    return c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

// Over white paper: the match colour stays yellowish (blue well below red and green), the
// current-match colour orange (green clearly below red).
bool isMatchYellow(const QColor& c)
{
    return c.red() > 240 && c.green() > 200 && c.blue() < 200;
}
bool isCurrentOrange(const QColor& c)
{
    return c.red() > 240 && c.green() < 190 && c.blue() < 120;
}

// The flash's fill: orange at most 30 % over the white page.
bool isFlashTint(const QColor& c)
{
    return c.red() > 240 && c.blue() < 215 && c.green() > c.blue() + 20;
}

} // namespace

TEST(PageViewHighlights, MatchesAreHighlightedTheCurrentOneApartAndClearing)
{
    PageSpec spec;
    spec.texts = {TextRun{72, 700, "needle", 40}, TextRun{72, 500, "needle", 40}};
    PdfBuilder builder;
    builder.addPage(spec);
    auto view = test::shownView(test::documentOf(builder));
    const QList<pdf::Selection> matches = pdf::findInPage(view->page(0), "needle");
    ASSERT_EQ(matches.size(), 2);
    // A point inside each word's box but between letters, where the paper shows.
    const auto paperPoint = [&](const pdf::Selection& m) {
        const QRectF r = view->convertRectFromPage(m.lineRects(m.pages().front()).front(), 0);
        return QPointF(r.left() + 1, r.top() + 1);
    };
    ASSERT_TRUE(isWhite(colorAt(*view, paperPoint(matches[0]))));

    view->setHighlightedSelections(matches, 1);
    EXPECT_TRUE(isMatchYellow(colorAt(*view, paperPoint(matches[0]))))
        << colorAt(*view, paperPoint(matches[0])).name().toStdString();
    EXPECT_TRUE(isCurrentOrange(colorAt(*view, paperPoint(matches[1]))))
        << colorAt(*view, paperPoint(matches[1])).name().toStdString();

    view->setHighlightedSelections({}, -1);
    EXPECT_TRUE(isWhite(colorAt(*view, paperPoint(matches[0]))));
    EXPECT_TRUE(isWhite(colorAt(*view, paperPoint(matches[1]))));
}

TEST(PageViewHighlights, AFlashFadesOutWithinASecond)
{
    PdfBuilder builder;
    builder.addPage(PageSpec{});
    auto view = test::shownView(test::documentOf(builder));
    const QRectF rect(100, 600, 200, 50);
    const QPointF inside = view->convertRectFromPage(rect, 0).center();
    ASSERT_TRUE(isWhite(colorAt(*view, inside)));

    view->flashRect(view->page(0), rect);
    EXPECT_TRUE(isFlashTint(colorAt(*view, inside))) << colorAt(*view, inside).name().toStdString();
    EXPECT_TRUE(test::waitFor([&] { return isWhite(colorAt(*view, inside)); },
                              PageView::flashMs + 2000));
}
