// The reading looks as the canvas shows them: every kind of mark is recoloured with the page
// under it, the kinds the canvas draws itself as much as those the page renderer draws.

#include "canvas/CanvasHost.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "PageViewTestSupport.h"
#include "pdf/Annotation.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace parvel {
namespace {

QColor colorAt(CanvasView& canvas, const QPointF& pagePoint)
{
    const QImage shot = canvas.viewport()->grab().toImage();
    const QPointF at = canvas.convertPointFromPage(pagePoint, 0) * shot.devicePixelRatio();
    return shot.pixelColor(at.toPoint());
}

int distance(const QColor& a, const QColor& b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                     std::abs(a.blue() - b.blue())});
}

// One mark of each kind the canvas draws itself, in the given colour, in a band of the page
// starting at `y0`; with the point to look at for each (the middle of a stroke).
QList<std::pair<QString, QPointF>> addMarks(const pdf::Page& page, const QColor& color, double y0)
{
    using Type = pdf::AnnotationType;
    const pdf::Border wide{8, {}, {}};
    QList<std::pair<QString, QPointF>> probes;

    pdf::Annotation ink = pdf::addAnnotation(page, Type::Ink, {100, y0, 150, 40});
    ink.setInkPaths({{{100, y0 + 20}, {250, y0 + 20}}});
    ink.setBorder(wide);
    ink.setColor(color);
    probes.append({QStringLiteral("Ink"), {175, y0 + 20}});

    pdf::Annotation square = pdf::addAnnotation(page, Type::Square, {300, y0, 100, 80});
    square.setBorder(wide);
    square.setColor(color);
    probes.append({QStringLiteral("Square"), {304, y0 + 40}});

    pdf::Annotation oval = pdf::addAnnotation(page, Type::Circle, {420, y0, 100, 80});
    oval.setBorder(wide);
    oval.setColor(color);
    probes.append({QStringLiteral("Circle"), {424, y0 + 40}});

    pdf::Annotation line = pdf::addAnnotation(page, Type::Line, {100, y0 + 100, 150, 40});
    line.setLinePoints({100, y0 + 120}, {250, y0 + 120});
    line.setBorder(wide);
    line.setColor(color);
    probes.append({QStringLiteral("Line"), {175, y0 + 120}});

    return probes;
}

// Black marks on the page's white paper above, white ones on a black area below: each is seen
// in the normal look, and a look shows each mark as it shows the colour the mark had there.
TEST(CanvasLook, NightAndSepiaRecolourEveryKindOfMarkLikeThePage)
{
    fixtures::PageSpec spec;
    spec.rects = {fixtures::Rect{{0, 0, 612, 396}, 0, 0, 0}};
    std::shared_ptr<PDFFile> file = PDFFile::read(
        fixtures::PdfBuilder().addPage(spec).build(), QStringLiteral("marks.pdf"));
    const pdf::Page page = file->pdf().page(0);
    struct Band {
        QColor color;
        QPointF backdrop;
        QList<std::pair<QString, QPointF>> probes;
    };
    const QList<Band> bands{
        {QColor(Qt::black), {560, 700}, addMarks(page, Qt::black, 500)},
        {QColor(Qt::white), {560, 300}, addMarks(page, Qt::white, 100)},
    };

    DocState state(file);
    QWidget window;
    window.resize(700, 900);
    CanvasHost host(state, &window);
    CanvasView* canvas = host.canvas();
    canvas->resize(700, 900);
    window.show();
    canvas->setAutoScales(false);
    canvas->setScaleFactor(1.0);
    canvas->goToPage(0);
    ASSERT_TRUE(test::waitFor([&] { return canvas->isFullyRendered(); }));

    QHash<QString, QColor> normal;
    for (const Band& band : bands) {
        const QColor backdrop = colorAt(*canvas, band.backdrop);
        for (const auto& [kind, probe] : band.probes) {
            const QColor seen = colorAt(*canvas, probe);
            EXPECT_GT(distance(seen, backdrop), 150) << qPrintable(kind) << " in "
                                                     << qPrintable(band.color.name());
            normal.insert(kind + band.color.name(), seen);
        }
    }
    for (const Look look : {Look::night, Look::sepia}) {
        canvas->applyLook(look);
        const PageLook pageLook = canvas->pageLook();
        ASSERT_TRUE(test::waitFor([&] { return canvas->isFullyRendered(); }));
        for (const Band& band : bands) {
            const QColor backdrop = colorAt(*canvas, band.backdrop);
            for (const auto& [kind, probe] : band.probes) {
                const QColor seen = colorAt(*canvas, probe);
                const QColor expected = lookedColor(normal.value(kind + band.color.name()), pageLook);
                EXPECT_LE(distance(seen, expected), 12)
                    << qPrintable(kind) << " in " << qPrintable(band.color.name()) << " looks "
                    << qPrintable(seen.name()) << ", not " << qPrintable(expected.name());
                EXPECT_GT(distance(seen, backdrop), 100) << qPrintable(kind);
            }
        }
    }
}

} // namespace
} // namespace parvel
