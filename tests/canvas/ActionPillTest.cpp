// The floating bars of the canvas: where they go, what their buttons do, and the selection,
// contact, form-field, picture and link offers of the Select tool.
//
// Fixture: US Letter pages (612 x 792 pt) built by PdfBuilder, shown at scale 1 in an 800 x 900
// viewport, with a DocState and its own undo manager. Hand-overs to parts of the program are
// installed per test through CanvasServices and removed again afterwards.

#include "canvas/ActionPill.h"
#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "canvas/SelectionGeometry.h"
#include "document/DocState.h"
#include "document/UndoManager.h"
#include "PageViewTestSupport.h"

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using fixtures::PageSpec;
using fixtures::PdfBuilder;

// A view over a document built in memory. Members are destroyed in reverse order, so the view goes
// first, while the state and the undo manager it was given through setState() and setUndo() still
// exist; keep this order of declaration.
struct Canvas {
    explicit Canvas(const PdfBuilder& builder)
        : state(PDFFile::read(builder.build(), QStringLiteral("canvas.pdf")))
    {
        // Comes before a test can edit, so that its first change already lands in this undo
        // manager.
        state.setUndo(&undo);
        view.resize(800, 900);
        view.setState(&state);
        view.setDocument(state.pdf());
        view.setScaleFactor(1.0);
        view.show();
        // The view has to be shown and laid out before points can be converted. Waiting for the
        // page texts as well lets a test ask for words or numbers straight away.
        QApplication::processEvents();
        test::waitForTexts(view);
    }

    // Takes a point in page space, with y growing upwards from the bottom of the page, and turns
    // it into a viewport position, so tests can reuse the coordinates they built the page with.
    // The event is delivered before the call returns.
    void send(QEvent::Type type, QPointF pagePoint, int pageIndex = 0)
    {
        const QPointF pos = view.convertPointFromPage(pagePoint, pageIndex);
        const Qt::MouseButton button = Qt::LeftButton;
        // On a release Qt reports the button that caused it, but no longer lists it among the
        // buttons held down.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &event);
    }
    void click(QPointF pagePoint, int pageIndex = 0)
    {
        send(QEvent::MouseButtonPress, pagePoint, pageIndex);
        send(QEvent::MouseButtonRelease, pagePoint, pageIndex);
    }
    // Null when no bar is up, and also when the bar is of another kind.
    ActionPill* bar() const { return qobject_cast<ActionPill*>(view.pill()); }
    QStringList titles() const
    {
        QStringList out;
        if (bar())
            for (const PillAction& a : bar()->actions())
                out << a.title;
        return out;
    }

    UndoManager undo;
    DocState state;
    CanvasView view;
};

using Services = test::ScopedCanvasServices;

// Unless stays is set, pressing the action closes the bar. The symbol is a filler that the tests
// don't look at.
PillAction action(const char* title, bool stays = false, std::function<void()> run = {})
{
    PillAction a;
    a.title = QString::fromUtf8(title);
    a.symbol = QStringLiteral("doc.on.doc");
    a.stays = stays;
    a.run = std::move(run);
    return a;
}

PdfBuilder textPage(const std::string& text, double y = 700)
{
    PageSpec spec;
    spec.texts.push_back(fixtures::TextRun{72, y, text});
    return PdfBuilder().addPage(spec);
}

// The 0 and 10 are the same for whatever text is passed, so tests built on this part rely on its
// lines and its text.
PageSelection::PagePart partOf(int page, const QList<QRectF>& lines, QString text = "some words")
{
    return PageSelection::PagePart{page, 0, 10, lines, std::move(text)};
}

// ---- placement

TEST(PillPlacement, CentredUnderItsTargetAndKeptInsideTheView)
{
    struct Case {
        const char* what;
        QRectF target;
        QSize area;
        QPoint expected;
    };
    // For the first case x is 300 + 50 - 100 = 250, which centres the 200 wide bar, and y is 100 +
    // 20 + 6 = 126.
    const QSize bar(200, 30);
    // Sideways the bar keeps 6 from the edges: 800 - 200 - 6 = 594; in an area narrower than the
    // bar x stops at 0. Below the target at 560 it would end at 616, past 600, so it goes above:
    // 560 - 30 - 6 = 524. Where neither side has room, or the target has scrolled out of sight, y
    // is held between 0 and 566, which leaves 4 under the bar.
    for (const Case& c : {
             Case{"centred, 6 below", {300, 100, 100, 20}, {800, 600}, {250, 126}},
             Case{"at the left edge", {0, 100, 20, 20}, {800, 600}, {6, 126}},
             Case{"at the right edge", {780, 100, 20, 20}, {800, 600}, {594, 126}},
             Case{"narrower than the bar", {10, 100, 20, 20}, {150, 600}, {0, 126}},
             Case{"no room below: above", {300, 560, 100, 20}, {800, 600}, {250, 524}},
             Case{"room neither way: inside", {300, 10, 100, 570}, {800, 600}, {250, 566}},
             Case{"target scrolled away below", {300, 900, 100, 20}, {800, 600}, {250, 566}},
             Case{"target scrolled away above", {300, -300, 100, 20}, {800, 600}, {250, 0}},
         })
        EXPECT_EQ(pillPosition(c.target, bar, c.area), c.expected) << c.what;
}

TEST(PillPlacement, TheBarFollowsItsRectangleWhenTheViewScrolls)
{
    PdfBuilder builder;
    builder.addPage({}).addPage({});
    Canvas canvas(builder);
    canvas.view.showPill({action("One")}, 0, {100, 600, 50, 20});
    QWidget* bar = canvas.view.pill();
    ASSERT_TRUE(bar);
    const QRectF target = canvas.view.convertRectFromPage({100, 600, 50, 20}, 0);
    // The expected place is worked out afresh from the target's present rectangle, so the test
    // doesn't depend on the scroll position.
    EXPECT_EQ(bar->pos(), pillPosition(target, bar->size(), canvas.view.viewport()->size()));
    canvas.view.goToRect({0, 700, 10, 10}, 1);
    QApplication::processEvents();
    const QRectF moved = canvas.view.convertRectFromPage({100, 600, 50, 20}, 0);
    // Without a real scroll the comparison below would hold even for a bar that stayed put.
    EXPECT_NE(moved.top(), target.top());
    EXPECT_EQ(bar->pos(), pillPosition(moved, bar->size(), canvas.view.viewport()->size()));
}

TEST(PillLifecycle, APressAToolChangeOrAnUnusableRectangleEndTheBar)
{
    Canvas canvas(PdfBuilder().addPage({}));
    canvas.view.showPill({action("One")}, 0, {100, 600, 50, 20});
    ASSERT_TRUE(canvas.view.pill());
    canvas.state.setMark(Mark::ink);
    EXPECT_FALSE(canvas.view.pill());

    canvas.state.setMark(Mark::select);
    canvas.view.showPill({action("One")}, 0, {100, 600, 50, 20});
    // The press alone must end the bar; the point lies well away from the bar's rectangle. The
    // release afterwards completes the click, so the next bar doesn't appear in the middle of a
    // drag.
    canvas.send(QEvent::MouseButtonPress, {400, 300});
    EXPECT_FALSE(canvas.view.pill());
    canvas.send(QEvent::MouseButtonRelease, {400, 300});

    canvas.view.showPill({action("One")}, 0, {100, 600, 50, 20});
    // A rectangle that can't be used doesn't leave the old bar standing: "One" goes and "Two"
    // never appears. An infinite width is refused as well.
    canvas.view.showPill({action("Two")}, 0, QRectF());
    EXPECT_FALSE(canvas.view.pill());
    canvas.view.showPill({action("Two")}, 0,
                         {100, 600, std::numeric_limits<double>::infinity(), 20});
    EXPECT_FALSE(canvas.view.pill());
}

TEST(PillButtons, StayingActionsShowACheckAndOthersCloseTheBarFirst)
{
    Canvas canvas(PdfBuilder().addPage({}));
    QStringList ran;
    bool barGoneWhenRun = false;
    // The action looks at the view while it runs, which shows whether the bar was closed before or
    // after it.
    CanvasView* view = &canvas.view;
    canvas.view.showPill({action("A", true, [&] { ran << "A"; }),
                          action("B", true, [&] { ran << "B"; }),
                          action("C", false,
                                 [&] {
                                     ran << "C";
                                     barGoneWhenRun = !view->pill();
                                 })},
                         0, {100, 600, 50, 20});
    ActionPill* bar = canvas.bar();
    ASSERT_TRUE(bar);
    bar->press(0);
    // A staying action can run again, and its check remains.
    bar->press(0);
    EXPECT_EQ(bar->done(), bar->actions()[0].id);
    bar->press(1);
    EXPECT_EQ(bar->done(), bar->actions()[1].id);
    // The same bar object is still up after three presses, so it wasn't replaced by a new one.
    EXPECT_EQ(canvas.view.pill(), bar);
    // Goes through the button itself and not press(). Closing first matters: an action may put up
    // a bar of its own, which a later closing would take away. The bar pointer isn't used after
    // this.
    bar->buttons()[2]->click();
    EXPECT_TRUE(barGoneWhenRun);
    EXPECT_EQ(ran, QStringList({"A", "A", "B", "C"}));
}

// ---- selections

TEST(SelectionActions, TheBarOffersFiveActionsAndGreysThoseWithoutTheirPart)
{
    Canvas canvas(textPage("Some words to pick"));
    canvas.view.showSelectionActions(PageSelection({partOf(0, {{72, 700, 100, 12}})}), 0);
    ASSERT_TRUE(canvas.bar());
    // Actions that can't run keep their place, so positions such as 2 for "Ask AI" hold with or
    // without an assistant.
    EXPECT_EQ(canvas.titles(), QStringList({"Highlight", "Copy", "Ask AI", "Translate", "Redact"}));
    const QList<QAbstractButton*> buttons = canvas.bar()->buttons();
    EXPECT_TRUE(buttons[0]->isEnabled());
    EXPECT_FALSE(buttons[2]->isEnabled()); // no assistant panel
    EXPECT_FALSE(buttons[3]->isEnabled()); // no translation either
    // Pressing a greyed action must change nothing, even when it's called directly and not by a
    // click.
    canvas.bar()->press(2);
    EXPECT_FALSE(canvas.state.aiDraft());
    EXPECT_FALSE(canvas.state.showAI());
}

TEST(SelectionActions, TheAssistantGetsThePassageCutTo4000Characters)
{
    // The hooks stay installed while this object lives and are removed at the end of the test.
    Services services([](CanvasServices::Hooks& h) {
        h.aiPanel = [] { return true; };
        // "English" comes back only for a German source, so finding it in the prompt below proves
        // that the language of the passage was recognised and handed over.
        h.targetLanguageName = [](const std::optional<QString>& source) {
            return source == u"de" ? QStringLiteral("English") : QStringLiteral("French");
        };
    });
    Canvas canvas(PdfBuilder().addPage({}));
    // Spaces and the line break are trimmed before the cut. If the cut came first, the two leading
    // spaces would use up part of the limit and fewer than 4000 letters would remain.
    const QString longText = QStringLiteral("  ") + QString(5000, QChar(u'x')) + u'\n';
    canvas.view.showSelectionActions(PageSelection({partOf(0, {{72, 700, 100, 12}}, longText)}), 0);
    ASSERT_TRUE(canvas.bar());
    canvas.bar()->press(2);
    // Asking leaves a draft that ends in a colon for the person to finish, while translating below
    // sets a complete prompt.
    ASSERT_TRUE(canvas.state.aiDraft());
    EXPECT_EQ(*canvas.state.aiDraft(),
              QStringLiteral("About “") + QString(4000, QChar(u'x')) + QStringLiteral("”: "));
    EXPECT_TRUE(canvas.state.showAI());
    EXPECT_FALSE(canvas.view.pill());

    const QString german = QStringLiteral(
        "Die Bundesregierung hat heute beschlossen, die Förderung für erneuerbare Energien im "
        "kommenden Jahr deutlich zu erhöhen und neue Programme für Gemeinden aufzulegen.");
    canvas.view.translateSelection(german);
    EXPECT_EQ(canvas.state.aiPrompt(),
              std::optional<QString>(QStringLiteral("Translate into English: “") + german +
                                     QStringLiteral("”")));
}

TEST(SelectionActions, RedactMarksEachLineOnePointLargerAndSwitchesToTheRedactTool)
{
    Canvas canvas(PdfBuilder().addPage({}).addPage({}));
    // Switched off first, so that finding it on at the end is the work of the call under test.
    canvas.state.setShowInspector(false);
    const PageSelection selection(
        {partOf(0, {{72, 700, 200, 12}}), partOf(1, {{72, 500, 150, 12}, {72, 486, 90, 12}})});
    canvas.view.markSelectionForRedaction(selection);
    // One point is added on every side: 72, 700, 200 by 12 becomes 71, 699, 202 by 14. Lines
    // aren't merged, so the two on the second page give two areas.
    const QList<DocState::PageArea> expected{
        {0, {71, 699, 202, 14}}, {1, {71, 499, 152, 14}}, {1, {71, 485, 92, 14}}};
    EXPECT_EQ(canvas.state.redactions(), expected);
    EXPECT_EQ(canvas.state.mark(), Mark::redact);
    EXPECT_TRUE(canvas.state.showInspector());
}

TEST(SelectionActions, AReleaseAfterSelectingWordsShowsTheBarUnderThemOnTheLastPage)
{
    PdfBuilder builder;
    PageSpec one, two;
    one.texts.push_back({72, 700, "First page words"});
    two.texts.push_back({72, 700, "Second page words"});
    builder.addPage(one).addPage(two);
    Canvas canvas(builder);
    // The selection is set directly, so no drag has to be imitated and the release is enough.
    canvas.view.setCurrentSelection(
        PageSelection({partOf(0, {{72, 698, 90, 12}}), partOf(1, {{72, 698, 60, 12}})}));
    // The pointer is far from the words on purpose: the bar's place must come from the selection
    // and not from where the button was let go.
    QMouseEvent release(QEvent::MouseButtonRelease, {10, 10}, {10, 10}, Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    canvas.view.offerActions(&release);
    ASSERT_TRUE(canvas.bar());
    // With words on two pages, the part on the later page decides where the bar goes.
    const QRectF under = canvas.view.convertRectFromPage({72, 698, 60, 12}, 1);
    EXPECT_EQ(canvas.bar()->pos(),
              pillPosition(under, canvas.bar()->size(), canvas.view.viewport()->size()));
}

TEST(SelectionGeometry, LineRectanglesComeFromThePageWhenTheSelectionKeptNone)
{
    Canvas canvas(textPage("Hello there"));
    const pdf::Page page = canvas.state.pdf().page(0);
    // The part names a stretch of text but holds only a null rectangle, so the lines have to be
    // worked out from the page's own text.
    const PageSelection empty({PageSelection::PagePart{0, 0, 5, {QRectF()}, "Hello"}});
    const QList<QRectF> rects = selectionLineRects(empty, 0, page);
    ASSERT_EQ(rects.size(), 1);
    // A letter's box needn't begin exactly at the point where the text was placed, hence the
    // tolerance of one point.
    EXPECT_NEAR(rects.first().left(), 72, 1);
    // Nothing on the page: no rectangles, and the bounds fall back to the selection's own.
    EXPECT_TRUE(selectionLineRects(empty, 1, page).isEmpty());
}

// ---- contacts

TEST(Contacts, PhoneNumbersNeedEightDigitsAndKeepOnlyDigitsAndPlus)
{
    struct Case {
        const char* printed;
        const char* url; // empty: no contact
    };
    // Brackets, dots, spaces and hyphens fall away, but a leading plus stays. "555-0132" and "253
    // 0000" have seven digits each, one too few.
    for (const Case& c :
         {Case{"+1 (650) 253-0000", "tel:+16502530000"}, Case{"650.253.0000", "tel:6502530000"},
          Case{"030 1234-567", "tel:0301234567"}, Case{"555-0132", ""}, Case{"253 0000", ""}}) {
        const std::optional<QUrl> url = contacts::phoneURL(QString::fromUtf8(c.printed));
        // The first character of an empty string is the terminator, so this picks the cases that
        // expect no contact.
        if (*c.url)
            EXPECT_EQ(url, std::optional<QUrl>(QUrl(QString::fromUtf8(c.url)))) << c.printed;
        else
            EXPECT_FALSE(url) << c.printed;
    }
}

TEST(Contacts, AddressesByAStrictPatternAndNumbersByTheRegion)
{
    for (const char* good : {"anna@example.org", "a.b-c+d@mail.example.co.uk"})
        EXPECT_TRUE(contacts::isEmailAddress(QString::fromUtf8(good))) << good;
    // The cases break different rules in turn: a domain without a dot, a leading dot, two dots in
    // a row, a label that begins with a hyphen, a one-letter ending, no "@" and two of them.
    for (const char* bad :
         {"anna@example", ".anna@example.org", "an..na@example.org", "anna@-example.org",
          "anna@example.o", "www.example.org", "anna@@example.org"})
        EXPECT_FALSE(contacts::isEmailAddress(QString::fromUtf8(bad))) << bad;

    const QString text = QStringLiteral(
        "Call +1 650-253-0000 or write to anna@example.org; see www.example.org, ext 253-0000.");
    // Only two matches are expected: the web address isn't a contact here, and the seven digits
    // after "ext" are no full number.
    const QList<ContactMatch> found = contacts::find(text, QStringLiteral("US"));
    ASSERT_EQ(found.size(), 2);
    // Position and length refer to the text as printed, while the address beside them is the
    // cleaned form.
    EXPECT_EQ(text.mid(found[0].from, found[0].length), "+1 650-253-0000");
    EXPECT_EQ(found[0].url, QUrl("tel:+16502530000"));
    EXPECT_TRUE(found[0].isPhone);
    EXPECT_EQ(text.mid(found[1].from, found[1].length), "anna@example.org");
    EXPECT_EQ(found[1].url, QUrl("mailto:anna@example.org"));
    EXPECT_FALSE(found[1].isPhone);
}

TEST(Contacts, NumbersAfterAccentsAndSymbolsKeepTheirPlaceInTheText)
{
    // The number finder counts bytes of UTF-8; the matches must land on the page text's units.
    const QString text = QStringLiteral("Tél. ✆ +33 1 42 68 53 00 — 📞 06 12 34 56 78");
    // Seven units come before the first number but ten bytes, as "é" takes two bytes and the
    // telephone sign three. A byte offset used as it is would cut the number at the wrong place.
    // The picture before the second number takes four bytes and two units.
    const QList<ContactMatch> found = contacts::find(text, QStringLiteral("FR"));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(text.mid(found[0].from, found[0].length), "+33 1 42 68 53 00");
    EXPECT_EQ(found[0].url, QUrl("tel:+33142685300"));
    EXPECT_EQ(text.mid(found[1].from, found[1].length), "06 12 34 56 78");
    // The national form keeps its leading zero; the region is used to recognise the number, not to
    // add a country code.
    EXPECT_EQ(found[1].url, QUrl("tel:0612345678"));
    // Read for the United States, the French number without its country code isn't one.
    EXPECT_EQ(contacts::find(text, QStringLiteral("US")).size(), 1);
}

TEST(PassageLanguage, TheDominantLanguageOrNoneWhenItCantBeTold)
{
    struct Case {
        const char* passage;
        const char* code; // empty: none
    };
    // The Chinese case fixes the script along with the language. Digits alone and an empty passage
    // give no answer rather than a guess.
    for (const Case& c :
         {Case{"Die Bundesregierung hat heute beschlossen, die Förderung für erneuerbare Energien "
               "im kommenden Jahr deutlich zu erhöhen.",
               "de"},
          Case{
              "中华人民共和国国务院今天发布通知，要求各地加快推进新型城镇化建设，提高公共服务水平，"
              "改善居民生活条件。",
              "zh-Hans"},
          Case{"12345 67890", ""}, Case{"", ""}}) {
        const std::optional<QString> code = passageLanguage(QString::fromUtf8(c.passage));
        if (*c.code)
            EXPECT_EQ(code, std::optional<QString>(QString::fromUtf8(c.code))) << c.passage;
        else
            EXPECT_FALSE(code) << c.passage;
    }
}

TEST(Contacts, AClickWithinTwoPointsOfTheNumberFindsIt)
{
    Canvas canvas(textPage("Phone: +1 650-253-0000"));
    const pdf::TextPage text = canvas.view.textPage(0);
    const int from = int(text.text().indexOf(u'+'));
    QRectF number;
    // The text may come back as several rectangles; joined together, their right edge is the end
    // of the number.
    for (const QRectF& r : text.lineRects(from, int(text.text().size())))
        number = number.isNull() ? r : number.united(r);
    // The point lies on that right edge at half height, so the offsets of 1.5 and 2.5 fall just
    // within and just beyond the limit of two points.
    const QPointF mid(number.right(), number.center().y());
    const std::optional<CanvasView::Contact> hit = canvas.view.contactAt(0, mid + QPointF(1.5, 0));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->text, "+1 650-253-0000");
    EXPECT_TRUE(hit->isPhone);
    EXPECT_FALSE(canvas.view.contactAt(0, mid + QPointF(2.5, 0)));

    // A plain click shows the contact bar: Call (greyed without a program that calls) and Copy.
    Services services([](CanvasServices::Hooks& h) {
        h.hasSchemeHandler = [](const QString&) { return false; };
    });
    // Five points to the left is inside the number, so this click doesn't depend on the tolerance.
    canvas.click(mid - QPointF(5, 0));
    ASSERT_TRUE(canvas.bar());
    EXPECT_EQ(canvas.titles(), QStringList({"Call", "Copy"}));
    EXPECT_FALSE(canvas.bar()->buttons()[0]->isEnabled());
    // Only the number is copied, without the "Phone:" printed before it.
    canvas.bar()->press(1);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "+1 650-253-0000");
}

// ---- form fields

TEST(FormFilling, TheMessageSaysHowManyFieldsWereFilledOrThatNoneMatched)
{
    // A single field gets a sentence without a count and zero gets one of its own, so a caller
    // just passes the number.
    EXPECT_EQ(CanvasView::filledMessage(3), "3 fields filled from your details.");
    EXPECT_EQ(CanvasView::filledMessage(1), "Filled from your details.");
    EXPECT_EQ(CanvasView::filledMessage(0), "No empty field matched your details.");
}

TEST(FormFilling, AFieldFoundByItsLabelIsFilledWithTheOthersInOneStep)
{
    PageSpec spec;
    spec.texts.push_back({72, 705, "E-mail:"});
    // The field's own name says nothing about its purpose. The offer can only come from the
    // "E-mail:" printed to its left, on the same line.
    spec.annotations = {fixtures::Annotation::textField({130, 700, 330, 720}, "Text1")};
    Canvas canvas(PdfBuilder().addPage(spec));
    int setCalls = 0;
    CanvasServices::Details details;
    details.any = [] { return true; };
    // Answers for names that contain "mail", whatever the case, so asking with "Text1" finds
    // nothing and asking with the label does.
    details.valueForField = [](const QString& name) -> std::optional<QString> {
        if (name.toLower().contains(u"mail"))
            return QStringLiteral("anna@example.org");
        return std::nullopt;
    };
    // The hook does the writing, and the counter shows that the clicked field was set through it
    // exactly once.
    details.setWidgetValue = [&](DocState& state, const pdf::Page& page, int widget,
                                 const QString& value) {
        ++setCalls;
        state.fillInField(page, widget, value);
    };
    // Stands for two further fields; with the clicked one this makes the 3 in the message.
    details.fillFromMyDetails = [](DocState&) { return 2; };
    // Has to be installed before the click, because the offer is decided then.
    Services services([&](CanvasServices::Hooks& h) { h.myDetails = details; });

    canvas.click({200, 710});
    ASSERT_TRUE(canvas.bar());
    EXPECT_EQ(canvas.titles(), QStringList({"Fill from my details"}));
    canvas.bar()->press(0);
    EXPECT_EQ(setCalls, 1);
    EXPECT_EQ(canvas.state.editMessage(),
              std::optional<QString>("3 fields filled from your details."));
    EXPECT_EQ(canvas.undo.undoActionName(), "Fill Form");
}

TEST(FormFilling, NoOfferWithoutSavedDetails)
{
    PageSpec spec;
    spec.annotations = {fixtures::Annotation::textField({130, 700, 330, 720}, "email")};
    Canvas canvas(PdfBuilder().addPage(spec));
    // The field's name alone would match, but no details are installed in this test, so the click
    // brings up nothing.
    canvas.click({200, 710});
    EXPECT_FALSE(canvas.view.pill());
}

// ---- pictures

TEST(Pictures, RenderSizesFollowThePixelRule)
{
    struct Case {
        double width, height;
        int pixelWidth;
        QSize expected;
    };
    // A picture is drawn with its own pixels, but with at least two per point, so 100 points
    // become 200 pixels. The width stops at 4000, and the height follows: 4000 * 1000 / 3000 =
    // 1333. The last case comes out at ten pixels per point, 5 for half a point.
    for (const Case& c : {Case{100, 50, 1000, {1000, 500}}, Case{100, 50, 100, {200, 100}},
                          Case{3000, 1000, 100000, {4000, 1333}}, Case{3000, 1000, 0, {4000, 1333}},
                          Case{0.5, 0.5, 10, {5, 5}}}) {
        PageImage picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.pixelWidth = c.pixelWidth;
        const auto size = CanvasView::pictureRenderSize(picture);
        ASSERT_TRUE(size) << c.width;
        EXPECT_EQ(size->pixels, c.expected) << c.width << "x" << c.height;
    }
    // A picture without a size has nothing to render, so the result is empty rather than a size of
    // zero.
    PageImage none;
    EXPECT_FALSE(CanvasView::pictureRenderSize(none));
}

TEST(Pictures, ThePictureIsRenderedAsThePageShowsIt)
{
    PageSpec spec;
    fixtures::Image image;
    // These are two corners, not a corner and a size: the picture is 100 wide and 50 high, as the
    // PageImage below says.
    image.rect = {100, 100, 200, 150};
    // Both ends of the colour run are the same red, so the pixel in the middle has a known colour.
    image.from[0] = 255, image.from[1] = 0, image.from[2] = 0;
    image.to[0] = 255, image.to[1] = 0, image.to[2] = 0;
    spec.images.push_back(image);
    Canvas canvas(PdfBuilder().addPage(spec));
    PageImage picture;
    picture.x = 100, picture.y = 100, picture.width = 100, picture.height = 50;
    // Sixteen pixels across 100 points is fewer than two per point, so the lower limit applies and
    // the image is 200 by 100.
    picture.pixelWidth = 16;
    const QImage shown = CanvasView::renderPagePicture(picture, canvas.state.pdf().page(0));
    ASSERT_EQ(shown.size(), QSize(200, 100));
    const QColor middle = shown.pixelColor(100, 50);
    EXPECT_GT(middle.red(), 200);
    EXPECT_LT(middle.green(), 60);
}

TEST(Pictures, SavingProposesTheDocumentsNameAndWritesAPng)
{
    PageSpec spec;
    spec.images.push_back(fixtures::Image{});
    Canvas canvas(PdfBuilder().addPage(spec));
    QTemporaryDir dir;
    QString proposed;
    const QString target = dir.filePath("out.png");
    CanvasView::setFileChooser([&](QWidget*, bool save, const QString& name,
                                   std::function<void(std::optional<QString>)> done) {
        EXPECT_TRUE(save);
        proposed = name;
        done(target);
    });
    QStringList revealed;
    Services services([&](CanvasServices::Hooks& h) {
        h.reveal = [&](const QStringList& paths) { revealed = paths; };
    });
    PageImage picture;
    picture.x = 100, picture.y = 100, picture.width = 100, picture.height = 100;
    canvas.view.showPictureActions(picture, 0);
    EXPECT_EQ(canvas.titles(), QStringList({"Copy image", "Save image…"}));
    canvas.bar()->press(1);
    // The chooser is set for the whole class and refers to variables of this test, so it has to be
    // taken out before they go.
    CanvasView::setFileChooser({});
    EXPECT_EQ(proposed, "Document – picture.png");
    EXPECT_EQ(revealed, QStringList({target}));
    // No pixel width is given, so the 100 point square is drawn at two pixels per point.
    EXPECT_EQ(QImage(target).size(), QSize(200, 200));
}

TEST(Pictures, WhiteFadesOutAndColoursStay)
{
    // The pixels start out opaque, so a lower alpha in the result comes from the call.
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgb(255, 255, 255));
    image.setPixel(1, 0, qRgb(200, 200, 200)); // sum 600: kept
    image.setPixel(2, 0, qRgb(230, 230, 224)); // sum 684: about half
    const QImage out = CanvasView::removeWhiteBackground(image);
    EXPECT_EQ(qAlpha(out.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(out.pixel(1, 0)), 255);
    // White has the sum 765, and a pixel 163 below that, at 602, is fully opaque. The sum 684 is
    // 81 below white, which gives 255 * 81 / 163, about 126; the 2 allows for rounding.
    EXPECT_NEAR(qAlpha(out.pixel(2, 0)), 255 * 81 / 163, 2);
}

// ---- links

TEST(LinkPill, AWebLinkShowsItsSiteWithoutWwwAndAPageLinkItsNumber)
{
    // The "www" label is dropped in the middle of a host name too, not only at its start.
    for (const auto& [url, shown] : {std::pair{"https://www.example.org/a", "example.org"},
                                     std::pair{"http://docs.www.example.org", "docs.example.org"},
                                     std::pair{"https://example.org", "example.org"}})
        EXPECT_EQ(LinkPill::shownHost(QUrl(url)), shown) << url;

    PageSpec first;
    // The target 2 counts from zero, so the button says page 3 while the view's index ends at 2.
    first.annotations = {
        fixtures::Annotation::link({100, 600, 200, 620}, 2),
        fixtures::Annotation::webLink({100, 500, 200, 520}, "https://www.example.org/a")};
    Canvas canvas(PdfBuilder().addPage(first).addPage({}).addPage({}));
    QList<QUrl> opened;
    // Records the address instead of starting a browser, and returns true to report it as opened.
    canvas.view.setUrlOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });

    canvas.click({150, 510});
    auto* web = qobject_cast<LinkPill*>(canvas.view.pill());
    ASSERT_TRUE(web);
    EXPECT_TRUE(opened.isEmpty()); // a click shows the bar, it doesn't follow the link
    EXPECT_EQ(web->openButton()->text(), "Open link");
    // The button's text doesn't tell where the link leads, so the full address has to be in its
    // tooltip.
    EXPECT_EQ(web->openButton()->toolTip(), "https://www.example.org/a");
    ASSERT_TRUE(web->copyButton());
    web->copyButton()->click();
    EXPECT_TRUE(web->copied());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://www.example.org/a");
    // Opening ends the bar, so the web pointer isn't used from here on.
    web->openButton()->click();
    EXPECT_FALSE(canvas.view.pill());
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://www.example.org/a")}));

    canvas.click({150, 610});
    auto* inside = qobject_cast<LinkPill*>(canvas.view.pill());
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->openButton()->text(), "Go to page 3");
    // A jump within the document has no address to copy.
    EXPECT_FALSE(inside->copyButton());
    inside->openButton()->click();
    EXPECT_EQ(canvas.view.currentPageIndex(), 2);
}

TEST(LinkPill, OnlyWebAndMailAddressesOpenAtOnceAndCallsNeedAProgram)
{
    Canvas canvas(PdfBuilder().addPage({}));
    QList<QUrl> opened;
    QList<QUrl> asked;
    canvas.view.setUrlOpener([&](const QUrl& u) {
        opened << u;
        return true;
    });
    // Returning false stands for a person who declines, so an address that needs asking must show
    // up among the asked ones and not among the opened.
    canvas.view.setUrlConfirmer([&](const QUrl& u) {
        asked << u;
        return false;
    });
    bool calls = false;
    Services services([&](CanvasServices::Hooks& h) {
        // Reads the variable at the time of the call, so changing it later takes effect without
        // installing the hooks again.
        h.hasSchemeHandler = [&](const QString&) { return calls; };
    });
    // The first two open without a question and the file address is asked about. The call is
    // dropped without either, because no program handles it yet.
    for (const char* url :
         {"https://a.example", "mailto:anna@example.org", "file:///etc/passwd", "tel:+16502530000"})
        canvas.view.followLink(pdf::LinkTarget{QUrl(url), -1, std::nullopt});
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://a.example"), QUrl("mailto:anna@example.org")}));
    EXPECT_EQ(asked, QList<QUrl>({QUrl("file:///etc/passwd")}));
    // With a program for calls, the same address opens, and still without a question.
    calls = true;
    canvas.view.followLink(pdf::LinkTarget{QUrl("tel:+16502530000"), -1, std::nullopt});
    EXPECT_EQ(opened.last(), QUrl("tel:+16502530000"));
}

} // namespace
} // namespace parvel

namespace parvel {
namespace {

TEST(Pictures, AClickOnAPictureShowsItsBarOnceThePageIsRead)
{
    PageSpec spec;
    fixtures::Image image;
    image.rect = {100, 100, 300, 250};
    spec.images.push_back(image);
    Canvas canvas(PdfBuilder().addPage(spec));
    // The point is the middle of the picture, which spans 100 to 300 across and 100 to 250
    // upwards.
    canvas.click({200, 175});
    // The page's pictures are listed after the click and not during it, so the bar appears some
    // time later.
    ASSERT_TRUE(test::waitFor([&] { return canvas.bar() != nullptr; }, 5000));
    // Only the first two titles are compared; further offers may follow them.
    EXPECT_EQ(canvas.titles().mid(0, 2), QStringList({"Copy image", "Save image…"}));

    // A tool picked while the page is read wins over the offer.
    canvas.view.closePill();
    // A new revision makes the list of pictures out of date, so the second click has to wait for a
    // fresh reading.
    canvas.state.bumpRevision();
    canvas.click({200, 175});
    // Set before the event loop runs again, so the offer is certainly still waiting when the tool
    // changes.
    canvas.state.setMark(Mark::ink);
    ASSERT_TRUE(test::waitFor([&] { return canvas.state.loadingImages().isEmpty(); }, 5000));
    // Without this pause the check could pass merely because the offer hadn't yet had its turn.
    QTest::qWait(100); // the offer's next look, 50 ms after the list came
    EXPECT_FALSE(canvas.view.pill());
}

} // namespace
} // namespace parvel
