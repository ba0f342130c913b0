#include "app/ParvelStyle.h"
#include "app/RecentPDFs.h"
#include "app/WelcomeWindow.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "window/ContrastProbe.h"
#include "window/ThemedColor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>

#include <functional>
#include <memory>

using namespace parvel;
using namespace parvel::test;

namespace {

class DarkAppearance : public ::testing::Test {
protected:
    void SetUp() override
    {
        oldHome = qgetenv("HOME");
        const QString home = homeDir() + "/dark-home";
        QDir().mkpath(home);
        qputenv("HOME", QFile::encodeName(home));
        oldData = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + "/data"));
        Settings::shared().remove("recentPDFs");
    }
    void TearDown() override
    {
        QApplication::setPalette(applicationPalette(Appearance::light));
        Settings::shared().remove("recentPDFs");
        qputenv("HOME", oldHome);
        qputenv("XDG_DATA_HOME", oldData);
    }
    QByteArray oldHome;
    QByteArray oldData;
};

// The colour a label is drawn on: that of the nearest widget that fills its background.
QColor backgroundOf(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    }
    return QApplication::palette().color(QPalette::Window);
}

// Every enabled label of `root` whose text can't be read on what it is drawn on.
QStringList unreadableLabels(const QWidget& root)
{
    QStringList faults;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isEnabled())
            continue;
        const QColor text = label->palette().color(label->foregroundRole());
        const double ratio = contrastRatio(text, backgroundOf(label));
        if (ratio < 2.5)
            faults << QStringLiteral("%1 (%2 on %3, %4)")
                          .arg(label->text(), text.name(), backgroundOf(label).name())
                          .arg(ratio, 0, 'f', 2);
    }
    return faults;
}

} // namespace

// An unticked check box, a radio button and an empty field keep an edge that shows on the dark
// window, and the light appearance draws them exactly as plain Fusion does.
TEST_F(DarkAppearance, UntickedBoxesAndEmptyFieldsKeepAVisibleEdge)
{
    struct Case {
        const char* name;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"check box", [] { return new QCheckBox(QStringLiteral("Autosave")); }},
        {"radio button", [] { return new QRadioButton(QStringLiteral("Light")); }},
        {"field", [] { return new QLineEdit; }},
    };
    ParvelStyle style;
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<QWidget> widget(c.make());
        widget->setStyle(&style);
        widget->resize(160, 28);
        const QImage dark = shoot(*widget, Appearance::dark);
        // Only the edge stands out from an empty box or field; the check box's and the radio
        // button's label is cut off by looking at the indicator alone.
        QRect area(QPoint(0, 0), widget->size());
        if (qobject_cast<QCheckBox*>(widget.get()) || qobject_cast<QRadioButton*>(widget.get()))
            area = QRect(0, 0, 22, widget->height());
        const TextContrast edge = measureText(dark, area);
        EXPECT_EQ(edge.background, Palette::card.resolve(Appearance::dark));
        EXPECT_GE(edge.ratio, 2.0) << edge.text.name().toStdString();

        const QImage light = shoot(*widget, Appearance::light);
        widget->setStyle(fusion.get());
        EXPECT_EQ(light, widget->grab().toImage());
        widget->setStyle(&style);
    }
}

// The welcome window's texts stay readable however the appearance was when it was made, and
// follow a switch while it is open; the recent rows made after a switch too.
TEST_F(DarkAppearance, WelcomeWindowTextsFollowTheAppearance)
{
    struct Case {
        const char* name;
        Appearance made;
        Appearance shown;
    };
    const Case cases[] = {
        {"made dark", Appearance::dark, Appearance::dark},
        {"made light, switched to dark", Appearance::light, Appearance::dark},
        {"made dark, switched to light", Appearance::dark, Appearance::light},
    };
    const QString report = homeDir() + "/dark-home/Report.pdf";
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(report);
    noteRecentPDF(QUrl::fromLocalFile(report));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QApplication::setPalette(applicationPalette(c.made));
        WelcomeWindow welcome;
        welcome.reload();
        // Without a running event loop the application's palette reaches the window only
        // through the window's own.
        QApplication::setPalette(applicationPalette(c.shown));
        welcome.setPalette(QApplication::palette());
        welcome.reload(); // recent rows are made afresh, in the new appearance
        ASSERT_TRUE(welcome.findChild<QWidget*>(QStringLiteral("recentRow")));
        const QStringList faults = unreadableLabels(welcome);
        EXPECT_TRUE(faults.isEmpty()) << faults.join(QStringLiteral("; ")).toStdString();
        auto* title = welcome.findChild<QLabel*>(QStringLiteral("title"));
        ASSERT_TRUE(title);
        EXPECT_EQ(title->palette().color(QPalette::WindowText), Palette::ink.resolve(c.shown));
        EXPECT_EQ(backgroundOf(title), Palette::card.resolve(c.shown));
    }
}

// Colours a widget took when it was made turn with a switch of appearance: the palette's entries
// in style sheets and in roles set on the widget; literal white text and colours outside the
// palette stay.
TEST_F(DarkAppearance, ColoursTakenAtMakingTurnWithTheAppearance)
{
    struct Case {
        const char* sheet;
        Appearance to;
        const char* turned;
    };
    const Case cases[] = {
        {"QLabel { color: #0b0b0b; background: #ffffff; }", Appearance::dark,
         "QLabel { color: #f3f4f6; background: #1b1d21; }"},
        {"QPushButton { background: #1a5cff; color: #ffffff; }", Appearance::dark,
         "QPushButton { background: #1a5cff; color: #ffffff; }"},
        {"color:#ff6b7180;background:rgba(241,243,247,0.5)", Appearance::dark,
         "color:#ff9aa1ae;background:rgba(38,40,46,0.5)"},
        {"#box { background: #1b1d21; border: 1px solid #2e3138; }", Appearance::light,
         "#box { background: #ffffff; border: 1px solid #e6e9ef; }"},
        {"background: #123456;", Appearance::dark, "background: #123456;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sheet);
        EXPECT_EQ(recolouredStyleSheet(QString::fromLatin1(c.sheet), c.to).toStdString(),
                  std::string(c.turned));
    }

    QApplication::setPalette(applicationPalette(Appearance::light));
    QWidget panel;
    auto* label = new QLabel(QStringLiteral("Title"), &panel);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, Palette::ink.resolve(Appearance::light));
    colours.setColor(QPalette::Window, Palette::card.resolve(Appearance::light));
    label->setPalette(colours);
    auto* styled = new QLabel(QStringLiteral("Note"), &panel);
    styled->setStyleSheet(QStringLiteral("color: %1;").arg(Palette::muted.resolve(Appearance::light).name()));
    QApplication::setPalette(applicationPalette(Appearance::dark));
    recolourWidgets(Appearance::dark);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Palette::ink.resolve(Appearance::dark));
    EXPECT_EQ(label->palette().color(QPalette::Window), Palette::card.resolve(Appearance::dark));
    EXPECT_EQ(styled->styleSheet(),
              QStringLiteral("color: %1;").arg(Palette::muted.resolve(Appearance::dark).name()));
}
