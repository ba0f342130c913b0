#include "AssistantTestSupport.h"

#include "ai/Suggestions.h"
#include "canvas/CanvasServices.h"
#include "window/DocumentSheets.h"
#include "fixtures/DamagedPdfs.h"
#include "pdf/RenderLimits.h"
#include "support/LimitsFor.h"

#include <QDialog>
#include <QSignalSpy>
#include <QFile>
#include <QLocale>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

using namespace parvel;
using namespace parvel::test;

namespace {

// A line of text long enough that its page does not read as scanned.
const QString line = QStringLiteral("This page carries a sentence of real text.");

// Stands for a scanned page among the texts of pagesOf(): a picture of the whole sheet.
const QString scan = QStringLiteral("<scan>");

QByteArray pagesOf(const QStringList& texts)
{
    fixtures::PdfBuilder builder;
    for (const QString& text : texts) {
        fixtures::PageSpec page;
        if (text == scan) {
            fixtures::Image picture;
            picture.rect = {0, 0, 612, 792};
            page.images.push_back(picture);
        } else if (!text.isEmpty()) {
            page.texts.push_back({72, 700, text.toStdString(), 12, fixtures::Font::Helvetica});
        }
        builder.addPage(page);
    }
    return builder.build();
}

// A stand-in sheet for a flag, for as long as it lives: the steps that present it are offered.
struct SheetInstalled {
    explicit SheetInstalled(QString flag) : flag(std::move(flag))
    {
        DocumentSheets::install(this->flag, [](DocState&, const QString&, QWidget*) {
            return static_cast<QDialog*>(nullptr);
        });
    }
    ~SheetInstalled() { DocumentSheets::uninstall(flag); }
    QString flag;
};

QStringList ids(const QList<Suggestion>& list)
{
    QStringList out;
    for (const Suggestion& s : list)
        out << s.id;
    return out;
}

SuggestionSources sources(std::optional<SuggestionSources::Language> language = std::nullopt,
                          bool details = false)
{
    SuggestionSources s;
    s.detectLanguage = [language](const QString&) { return language; };
    s.preferredLanguages = [] { return QStringList{QStringLiteral("en-GB")}; };
    s.hasMyDetails = [details] { return details; };
    return s;
}

QList<Suggestion> suggestionsFor(const QByteArray& pdf, const SuggestionSources& s = sources())
{
    OpenState open(pdf);
    return buildSuggestions(open.state, s);
}

TEST(Suggestions, ShortScannedAndLongDocuments)
{
    struct Case {
        const char* what;
        QStringList pages;
        QStringList expected;
    };
    const QStringList twelve(12, line);
    const QStringList ten(10, line);
    const Case cases[] = {
        {"a short text PDF", {line, line}, {"native:sign"}},
        {"two of three pages scanned", {line, scan, scan}, {"ocr-pdf", "native:sign"}},
        {"one of three pages scanned", {line, line, scan}, {"native:sign"}},
        // Short or missing text alone is no scan.
        {"a short note", {QStringLiteral("Hello")}, {"native:sign"}},
        {"a blank new PDF", {QString()}, {"native:sign"}},
        {"blank pages and one of text", {line, "", ""}, {"native:sign"}},
        {"twelve pages without an outline",
         twelve,
         {"summarize-pdf", "native:bookmarks", "split-pdf", "native:sign"}},
        {"ten pages", ten, {"summarize-pdf", "split-pdf", "native:sign"}},
        {"blanks to fill",
         {line + QStringLiteral(" Name:  ____")},
         {"native:fields", "native:sign"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ids(suggestionsFor(pagesOf(c.pages))), c.expected) << c.what;
}

TEST(Suggestions, AShortDocumentWithMuchTextIsSummarizedWithItsPageCount)
{
    // Four pages of about 1,700 characters each, in short lines.
    QStringList pages;
    fixtures::PdfBuilder builder;
    for (int p = 0; p < 4; ++p) {
        fixtures::PageSpec page;
        for (int l = 0; l < 40; ++l)
            page.texts.push_back(
                {40, double(780 - 18 * l), line.toStdString(), 9, fixtures::Font::Helvetica});
        builder.addPage(page);
    }
    const QList<Suggestion> list = suggestionsFor(builder.build());
    ASSERT_EQ(ids(list), (QStringList{"summarize-pdf", "native:sign"}));
    EXPECT_EQ(list.front().title, "Summarize it");
    EXPECT_EQ(list.front().why, "4 pages: the key points in a few lines.");
}

TEST(Suggestions, AnotherLanguageComesFirstAndPushesTheFourthOut)
{
    const SuggestionSources french = sources(SuggestionSources::Language{"fr", "French"});
    // Without the translation sheet there is nothing to offer.
    EXPECT_EQ(ids(suggestionsFor(pagesOf({line, line}), french)), QStringList{"native:sign"});
    const SheetInstalled sheet(QStringLiteral("showTranslate"));
    const QList<Suggestion> shortOne = suggestionsFor(pagesOf({line, line}), french);
    ASSERT_EQ(ids(shortOne), (QStringList{"native:translate", "native:sign"}));
    EXPECT_EQ(shortOne.front().why, "It's in French: a copy in your language, same layout.");

    EXPECT_EQ(ids(suggestionsFor(pagesOf(QStringList(12, line)), french)),
              (QStringList{"native:translate", "summarize-pdf", "native:bookmarks", "split-pdf"}));
    // The person's own language, region aside, suggests nothing.
    EXPECT_EQ(ids(suggestionsFor(pagesOf({line}),
                                 sources(SuggestionSources::Language{"en-US", "English"}))),
              QStringList{"native:sign"});
}

// `pages` pages of text, encrypted with an owner password, padded past `size` bytes on disk.
QString lockedFile(int pages, qint64 size = 0)
{
    fixtures::PdfBuilder builder;
    for (int i = 0; i < pages; ++i) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 700, line.toStdString(), 12, fixtures::Font::Helvetica});
        builder.addPage(page);
    }
    const QString path = fixtures::PdfBuilder::tempPath(QStringLiteral("locked-%1.pdf").arg(pages));
    builder.writeTo(path, fixtures::Encryption{"", "owner-secret"});
    QFile file(path);
    // Comment lines after the end, as scanners and mailers leave them: weight, nothing else.
    if (file.open(QIODevice::Append)) {
        const QByteArray padding = QByteArray(1023, ' ').prepend('%').append('\n');
        while (file.size() < size)
            file.write(padding);
    }
    return path;
}

TEST(Suggestions, AnEncryptedDocumentOffersToRemoveThePassword)
{
    QFile file(lockedFile(2));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray locked = file.readAll();
    EXPECT_EQ(ids(suggestionsFor(locked)), QStringList{"native:sign"})
        << "neither the password sheet nor the tools";

    // The catalogue's unlock tool serves it where the password sheet isn't there.
    SuggestionSources withTools = sources();
    QStringList opened;
    withTools.openTool = [&](const QString& slug, DocState&, const QString&) { opened << slug; };
    OpenState open(locked);
    const QList<Suggestion> list = buildSuggestions(open.state, withTools);
    ASSERT_EQ(ids(list), (QStringList{"native:unlock", "native:sign"}));
    EXPECT_EQ(list.front().why, "This PDF is protected.");
    runSuggestion(list.front(), open.state, withTools);
    EXPECT_EQ(opened, QStringList{"unlock-pdf"});
    EXPECT_EQ(open.state.toolToOpen(), "unlock-pdf");
    EXPECT_FALSE(open.state.showProtect());

    const SheetInstalled sheet(QStringLiteral("showProtect"));
    ASSERT_EQ(ids(suggestionsFor(locked)), (QStringList{"native:unlock", "native:sign"}));
    runSuggestion(list.front(), open.state, withTools);
    EXPECT_TRUE(open.state.showProtect());
    EXPECT_EQ(opened.size(), 1);
}

TEST(Suggestions, ALongProtectedHeavyFileGetsTheFourStepsInOrder)
{
    const QString path = lockedFile(12, 6'300'000);
    SuggestionSources withTools = sources();
    withTools.openTool = [](const QString&, DocState&, const QString&) {};
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    OpenState open(file.readAll());
    open.state.setFileURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(ids(buildSuggestions(open.state, withTools)),
              (QStringList{"compress-pdf", "native:unlock", "summarize-pdf", "native:bookmarks"}));
}

TEST(Suggestions, AFormOffersFillingWithTheSavedDetailsOnlyWhenThereAreSome)
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec first;
    first.texts.push_back({72, 700, line.toStdString(), 12, fixtures::Font::Helvetica});
    builder.addPage(first);
    fixtures::PageSpec form = first;
    form.annotations.push_back(fixtures::Annotation::textField({100, 600, 300, 620}, "email"));
    builder.addPage(form);
    const QByteArray pdf = builder.build();
    EXPECT_EQ(ids(suggestionsFor(pdf, sources(std::nullopt, true))),
              (QStringList{"native:filldetails", "native:fillai", "native:sign"}));
    EXPECT_EQ(ids(suggestionsFor(pdf, sources(std::nullopt, false))),
              (QStringList{"native:fillai", "native:sign"}));

    // A form of short labels has little text, and is no scan for it.
    fixtures::PageSpec labels;
    labels.texts.push_back({72, 630, "Name:", 12, fixtures::Font::Helvetica});
    labels.annotations.push_back(fixtures::Annotation::textField({120, 624, 300, 644}, "name"));
    EXPECT_EQ(ids(suggestionsFor(fixtures::PdfBuilder().addPage(labels).build())),
              (QStringList{"native:fillai", "native:sign"}));
}

TEST(Suggestions, FillingFromTheDetailsSaysHowManyFieldsItFilled)
{
    OpenState open(pagesOf({line}));
    struct Case {
        int filled;
        QString message;
    };
    for (const Case& c : {Case{0, "No empty field matched your details (Settings › My details)."},
                          Case{1, "1 field filled from your details."},
                          Case{3, "3 fields filled from your details."}}) {
        CanvasServices::Hooks hooks;
        CanvasServices::Details details;
        details.fillFromMyDetails = [c](DocState&) { return c.filled; };
        hooks.myDetails = details;
        CanvasServices::install(hooks);
        open.state.setEditMessage(std::nullopt);
        runSuggestion(Suggestion{"native:filldetails", {}, {}, {}}, open.state, sources());
        EXPECT_EQ(open.state.editMessage(), c.message);
    }
    CanvasServices::install({});
}

TEST(Suggestions, FillingWithAIHandsThePromptToTheAssistant)
{
    OpenState open(pagesOf({line}));
    open.state.setMode(DocState::Mode::pages);
    runSuggestion(Suggestion{"native:fillai", {}, {}, {}}, open.state, sources());
    EXPECT_EQ(open.state.mode(), DocState::Mode::document);
    EXPECT_EQ(open.state.aiPrompt(),
              "Fill in this form for me. Ask me for anything you can't find.");
    EXPECT_TRUE(open.state.showAI());

    // A catalogue slug goes to the tool opener, named after the document.
    SuggestionSources s = sources();
    QString opened;
    s.openTool = [&opened](const QString& slug, DocState&, const QString& name) {
        opened = slug + u'|' + name;
    };
    runSuggestion(Suggestion{"split-pdf", {}, {}, {}}, open.state, s);
    EXPECT_EQ(opened, "split-pdf|Document");
}

} // namespace

namespace {

// A file of `size` bytes on disk, sparse: only the size the file system tells counts.
QString largeFile(const QString& name, qint64 size)
{
    const QString path = fixtures::PdfBuilder::tempPath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_TRUE(file.resize(size));
    return path;
}

TEST(Suggestions, ALargeFileOffersCompressionWithItsSize)
{
    OpenState open(pagesOf({line}));
    // Only the size on disk counts: a sparse file just over the limit serves.
    const QString path = largeFile(QStringLiteral("large.pdf"), 4'000'001);
    open.state.setFileURL(QUrl::fromLocalFile(path));
    const QList<Suggestion> list = buildSuggestions(open.state, sources());
    ASSERT_EQ(ids(list), (QStringList{"compress-pdf", "native:sign"}));
    EXPECT_EQ(list.front().why,
              "It weighs " + QLocale().formattedDataSize(4'000'001, 1, QLocale::DataSizeSIFormat) +
                  ": lighter for email.");

    // At the limit, or with the file gone, nothing to compress.
    ASSERT_TRUE(QFile::resize(path, 4'000'000));
    EXPECT_EQ(ids(buildSuggestions(open.state, sources())), QStringList{"native:sign"});
    QFile::remove(path);
    EXPECT_EQ(ids(buildSuggestions(open.state, sources())), QStringList{"native:sign"});
}

// A page that asks for a billion drawings (as a decompression bomb asks for a billion pixels)
// is read on a worker: the window's thread goes on answering while it is read, and the page,
// cut short by the limit, reads as a page without text or pictures.
TEST(SuggestionsCardView, APageThatTakesForeverIsReadOffTheWindowThread)
{
    const test::LimitsFor limits(std::chrono::milliseconds(2000));
    OpenState open(fixtures::damaged::formBomb(9, 10));
    SuggestionsCard card(open.state, nullptr, SuggestionsCard::Load::later);
    QSignalSpy loaded(&card, &SuggestionsCard::itemsLoaded);
    card.loadItems();
    ASSERT_TRUE(card.loading());
    QTimer tick;
    QSignalSpy ticked(&tick, &QTimer::timeout);
    tick.start(0);
    ASSERT_TRUE(ticked.wait(60000));
    EXPECT_TRUE(card.loading());
    ASSERT_TRUE(loaded.wait(120000));
    EXPECT_FALSE(ids(card.items()).contains("ocr-pdf")) << ids(card.items()).join(' ').toStdString();
    EXPECT_TRUE(ids(card.items()).contains("native:sign"));
}

// A large file is offered compression only when compressing it gains something: a file the
// compressor leaves at 98 % or more of its size is already as small as it gets.
TEST(SuggestionsCardView, ALargeFileThatDoesNotShrinkIsNotOfferedCompression)
{
    OpenState open(pagesOf({line}));
    const QString path = largeFile(QStringLiteral("large-card.pdf"), 5'000'000);
    open.state.setFileURL(QUrl::fromLocalFile(path));
    auto& hook = SuggestionSources::installed().compressedSize;
    const auto kept = hook;
    const struct {
        std::optional<qint64> compressed;
        bool offered;
    } cases[] = {{4'000'000, true}, {4'900'000, false}, {5'000'000, false}, {std::nullopt, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compressed.value_or(-1));
        QString asked;
        hook = [&asked, size = c.compressed](QString file) -> QCoro::Task<std::optional<qint64>> {
            asked = file;
            co_return size;
        };
        SuggestionsCard card(open.state, nullptr, SuggestionsCard::Load::later);
        QSignalSpy loaded(&card, &SuggestionsCard::itemsLoaded);
        card.loadItems();
        ASSERT_TRUE(loaded.wait(60000));
        EXPECT_EQ(asked, path);
        EXPECT_EQ(ids(card.items()).contains("compress-pdf"), c.offered);
    }
    hook = kept;
    QFile::remove(path);
}

// A long file's window reads its page tree aside once the first page is on screen; the card
// waits for that read (it neither runs it nor holds a worker until it ends), and then counts
// every page.
TEST(SuggestionsCardView, ALongFileIsCountedByItsWindowsReadOfThePageTree)
{
    OpenState open(pagesOf(QStringList(70, line)));
    const pdf::Document pdf = open.state.pdf();
    ASSERT_TRUE(pdf.pageTreePending());
    SuggestionsCard card(open.state, nullptr, SuggestionsCard::Load::later);
    QSignalSpy loaded(&card, &SuggestionsCard::itemsLoaded);
    card.loadItems();
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_TRUE(pdf.pageTreePending());
    EXPECT_TRUE(card.loading());

    pdf.readPageTreeAside();
    ASSERT_TRUE(loaded.wait(60000));
    ASSERT_FALSE(card.items().isEmpty());
    EXPECT_EQ(card.items().front().id, "summarize-pdf");
    EXPECT_EQ(card.items().front().why, "70 pages: the key points in a few lines.");
}

TEST(SuggestionsCardView, ClosingHidesEveryCardUntilTheSettingIsReset)
{
    Settings::shared().remove(QStringLiteral("hideSuggestions"));
    OpenState one(pagesOf({line})), two(pagesOf({line}));
    SuggestionsCard first(one.state), second(two.state);
    first.show();
    second.show();
    for (SuggestionsCard* card : {&first, &second}) {
        QSignalSpy loaded(card, &SuggestionsCard::itemsLoaded);
        ASSERT_TRUE(!card->loading() || loaded.wait(60000));
    }
    ASSERT_FALSE(first.items().isEmpty());
    EXPECT_TRUE(first.isVisible());
    auto* close = first.findChild<QToolButton*>();
    ASSERT_NE(close, nullptr);
    close->click();
    EXPECT_FALSE(first.isVisible());
    EXPECT_FALSE(second.isVisible());
    Settings::shared().setValue(QStringLiteral("hideSuggestions"), false);
    EXPECT_TRUE(first.isVisible());
    EXPECT_TRUE(second.isVisible());
    Settings::shared().remove(QStringLiteral("hideSuggestions"));
}

} // namespace
