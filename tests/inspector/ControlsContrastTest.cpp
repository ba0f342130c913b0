#include "document/DocStateFixture.h"
#include "inspector/NumberField.h"
#include "inspector/Stepper2.h"
#include "inspector/TextBox.h"
#include "window/ContrastProbe.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <functional>

using namespace parvel;
using namespace parvel::test;

namespace {

// Restores the application's palette after a test drew in both appearances.
class ControlsContrast : public ::testing::Test {
protected:
    void TearDown() override { QApplication::setPalette(m_palette); }

private:
    QPalette m_palette = QApplication::palette();
};

// The region of `part` inside `root`.
QRect regionOf(QWidget* part, QWidget* root)
{
    return QRect(part->mapTo(root, QPoint(0, 0)), part->size());
}

} // namespace

// The panel controls' texts against what they are drawn on, measured on screenshots of the
// controls laid on an inspector panel, in light and dark.
TEST_F(ControlsContrast, TextsAreReadableInBothAppearances)
{
    DocState state{numberedFile(1)};
    pdf::Annotation note =
        pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text, QRectF(72, 600, 24, 24));
    note.setContents(QStringLiteral("Meet at ten, bring the signed copy"));

    // Each case makes its control on the panel and answers the control and the widget that
    // shows its text.
    using Made = std::pair<QWidget*, QWidget*>;
    struct Case {
        const char* what;
        std::function<Made(QWidget* panel)> make;
        QList<Appearance> shortOf = {}; // the palette's values fall below 4.5:1 there
    };
    const QList<Case> cases = {
        {"stepper value",
         [](QWidget* panel) {
             auto* stepper = new Stepper2(12, 1, 72, 1, QStringLiteral("pt"), panel);
             return Made{stepper, stepper->findChildren<QLabel*>().constFirst()};
         }},
        {"number field text",
         [](QWidget* panel) {
             auto* field = new NumberField("W", 240, panel);
             return Made{field, field->field()};
         }},
        // The small "W" and "H" labels are drawn in faint, which the palette keeps light.
        {"number field label",
         [](QWidget* panel) {
             auto* field = new NumberField("W", 240, panel);
             return Made{field, field->findChildren<QLabel*>().constFirst()};
         },
         {Appearance::light, Appearance::dark}},
        {"text box",
         [&state, &note](QWidget* panel) {
             auto* box = new TextBox(state, note, panel);
             return Made{box, box->editor()->viewport()};
         }},
    };
    for (const Case& c : cases) {
        for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
            const char* mode = appearance == Appearance::light ? "light" : "dark";
            QWidget panel;
            panel.setAutoFillBackground(true);
            auto* column = new QVBoxLayout(&panel);
            const auto [control, text] = c.make(&panel);
            column->addWidget(control);
            panel.resize(240, panel.sizeHint().height());
            const QImage image = shoot(panel, appearance);
            const TextContrast seen = measureText(image, regionOf(text, &panel));
            if (c.shortOf.contains(appearance)) {
                EXPECT_LT(seen.ratio, 4.5) << c.what << " (" << mode << ") now reads well";
                std::printf("below 4.5:1: %s (%s): %.2f, %s on %s\n", c.what, mode, seen.ratio,
                            qPrintable(seen.text.name()), qPrintable(seen.background.name()));
            } else {
                EXPECT_GE(seen.ratio, 4.5)
                    << c.what << " (" << mode << "): " << seen.text.name().toStdString() << " on "
                    << seen.background.name().toStdString();
            }
        }
    }
}
