#include "system/Feedback.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QWidget>

using namespace parvel;

namespace {

// The button draws its own shadow (Qt's drop shadow would first lay out every hidden widget of
// the window): it must look exactly like Qt's drop shadow with the same settings, at rest and
// widened under the pointer.
TEST(FeedbackButtonLook, ItsShadowIsQtsDropShadow)
{
    DocState state(std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build())));
    // Two of them side by side, one with Qt's effect in place of its own.
    struct Shown {
        QWidget backdrop;
        FeedbackButton* button;
    };
    const auto show = [&state](bool qts) {
        auto shown = std::make_unique<Shown>();
        shown->backdrop.resize(260, 90);
        shown->backdrop.setAutoFillBackground(true);
        shown->backdrop.setPalette(QPalette(QColor(236, 238, 242)));
        shown->button = new FeedbackButton(state, &shown->backdrop);
        if (qts) {
            auto* effect = new QGraphicsDropShadowEffect;
            effect->setColor(FeedbackButton::shadowColor);
            effect->setBlurRadius(FeedbackButton::shadowBlur);
            effect->setOffset(FeedbackButton::shadowOffset);
            shown->button->setGraphicsEffect(effect);
        }
        shown->backdrop.show();
        return shown;
    };
    const std::unique_ptr<Shown> own = show(false);
    const std::unique_ptr<Shown> reference = show(true);
    for (const bool hovered : {false, true}) {
        SCOPED_TRACE(hovered ? "hovered" : "at rest");
        QImage pictures[2];
        for (Shown* shown : {own.get(), reference.get()}) {
            FeedbackButton* button = shown->button;
            if (hovered) {
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QCoreApplication::sendEvent(button, &enter);
                ASSERT_TRUE(button->hovered());
            }
            button->setGeometry(
                QRect(QPoint(200 - button->sizeHint().width(), 30), button->sizeHint()));
            pictures[shown == reference.get()] = shown->backdrop.grab().toImage();
        }
        const QImage& mine = pictures[0];
        const QImage& qts = pictures[1];
        ASSERT_EQ(mine.size(), qts.size());
        // The shadow is there at all: below the button the backdrop is darker.
        const QRect at = own->button->geometry();
        EXPECT_LT(qGray(mine.pixel(at.center().x(), at.bottom() + 3)), qGray(mine.pixel(5, 5)));
        int differing = 0;
        for (int y = 0; y < mine.height(); ++y)
            for (int x = 0; x < mine.width(); ++x)
                differing += mine.pixel(x, y) != qts.pixel(x, y);
        EXPECT_EQ(differing, 0);
    }
}

} // namespace
