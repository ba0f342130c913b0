#include "MCPTestSupport.h"

#include "document/DocumentController.h"
#include "fixtures/PdfBuilder.h"
#include "mcp/MCPFileAccess.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPServer.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

namespace parvel {
namespace {

using fixtures::PdfBuilder;

// A private home with Desktop, Documents and Downloads set in user-dirs.dirs, as a desktop
// session would have them, and no open document.
class MCPPlacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_home =
            test::homeDir() + QStringLiteral("/home-") +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(m_home).removeRecursively();
        for (const char* folder :
             {"Desktop", "Documents", "Downloads", "Elsewhere", "DocumentsOld"})
            QDir().mkpath(m_home + QLatin1Char('/') + QLatin1String(folder));
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home));
        writeUserDirs("$HOME/Desktop", "$HOME/Documents");
        Settings::shared().remove(QStringLiteral("mcpFolders"));
        Settings::shared().remove(QStringLiteral("mcpAskOverwrite"));
        MCPHost::shared().controller = nullptr;
    }
    void TearDown() override
    {
        MCPHost::shared().controller = nullptr;
        qputenv("HOME", m_oldHome);
    }

    void writeUserDirs(const char* desktop, const char* documents)
    {
        QFile file(test::homeDir() + QStringLiteral("/config/user-dirs.dirs"));
        QDir().mkpath(test::homeDir() + QStringLiteral("/config"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray("XDG_DESKTOP_DIR=\"") + desktop + "\"\nXDG_DOCUMENTS_DIR=\"" +
                   documents + "\"\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
    }

    QString at(const QString& relative) const { return m_home + QLatin1Char('/') + relative; }

    QString makePDF(const QString& relative, int pages = 1) const
    {
        const QString path = at(relative);
        PdfBuilder().addNumberedPages(pages).writeTo(path);
        return path;
    }

    static MCPArgs args(const MCPJson& raw) { return MCPArgs{raw}; }

    static QString refusal(const std::function<void()>& fn)
    {
        try {
            fn();
        } catch (const MCPFailure& failure) {
            return failure.message();
        }
        return QStringLiteral("(no refusal)");
    }

    QString m_home;
    QByteArray m_oldHome;
};

QString cantReach(const QString& path)
{
    return QStringLiteral("Parvel can't reach ") + path +
           QStringLiteral(" from an AI app. Allowed: the PDFs open in Parvel, Desktop, Documents "
                          "and Downloads. The person can add other folders in Parvel › Settings › "
                          "AI apps.");
}

TEST_F(MCPPlacesTest, ReachRules)
{
    makePDF(QStringLiteral("Documents/a.pdf"));
    makePDF(QStringLiteral("Elsewhere/secret.pdf"));
    makePDF(QStringLiteral("DocumentsOld/old.pdf"));
    makePDF(QStringLiteral("home.pdf"));
    // A link inside Documents that leads out, and one outside that leads in.
    QFile::link(at(QStringLiteral("Elsewhere/secret.pdf")),
                at(QStringLiteral("Documents/link.pdf")));
    QFile::link(at(QStringLiteral("Elsewhere")), at(QStringLiteral("Documents/linked-folder")));
    QFile::link(at(QStringLiteral("Documents/a.pdf")), at(QStringLiteral("Elsewhere/in.pdf")));

    struct Case {
        const char* path;
        bool reachable;
    };
    const Case cases[] = {
        {"~/Documents/a.pdf", true},
        {"~/Documents", true},
        {"~/Downloads/new.pdf", true},   // not there yet: its folder decides
        {"~/Elsewhere/in.pdf", true},    // a link into Documents
        {"~/Documents/link.pdf", false}, // a link out of Documents
        {"~/Documents/linked-folder/secret.pdf", false},
        {"~/DocumentsOld/old.pdf", false}, // a look-alike name
        {"~/Documents/../home.pdf", false},
        {"~/home.pdf", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        const QString path = standardizeMCPPath(QString::fromLatin1(c.path));
        EXPECT_EQ(isReachableByAIApp(path), c.reachable) << c.path;
    }
}

TEST_F(MCPPlacesTest, RequireToolPathTestsReachBeforeExistence)
{
    makePDF(QStringLiteral("Documents/a.pdf"));
    EXPECT_EQ(requireToolPath(args({{"path", "~/Documents/a.pdf"}}), "path"),
              at(QStringLiteral("Documents/a.pdf")));
    EXPECT_EQ(refusal([&] { requireToolPath(args(MCPJson::object()), "path"); }),
              QStringLiteral("Missing \"path\"."));
    EXPECT_EQ(refusal([&] {
                  requireToolPath(args({{"output", ""}}), "output");
              }),
              QStringLiteral("Missing \"output\"."));
    EXPECT_EQ(refusal([&] {
                  requireToolPath(args({{"path", "~/Documents/none.pdf"}}), "path");
              }),
              QStringLiteral("No file at ") + at(QStringLiteral("Documents/none.pdf")) +
                  QLatin1Char('.'));
    // Outside, a missing file and an existing one get the same answer.
    makePDF(QStringLiteral("Elsewhere/there.pdf"));
    for (const char* name : {"Elsewhere/none.pdf", "Elsewhere/there.pdf"}) {
        const QString path = at(QString::fromLatin1(name));
        EXPECT_EQ(refusal([&] {
                      requireToolPath(args({{"path", path.toStdString()}}), "path");
                  }),
                  cantReach(path));
    }
    // A NUL byte can't smuggle a different file past the test.
    const std::string withNul =
        at(QStringLiteral("Documents/a.pdf")).toStdString() + std::string("\0/../../x", 9);
    EXPECT_EQ(refusal([&] {
                  requireToolPath(args({{"path", withNul}}), "path");
              }),
              QStringLiteral("A path or file name can't hold a NUL character."));
    EXPECT_FALSE(isReachableByAIApp(QString::fromStdString(withNul)));
}

TEST_F(MCPPlacesTest, HomeOrRootIsNeverARoot)
{
    makePDF(QStringLiteral("home.pdf"));
    const QString home = at(QStringLiteral("home.pdf"));
    writeUserDirs("$HOME/", "/");
    EXPECT_FALSE(isReachableByAIApp(home));
    EXPECT_FALSE(isReachableByAIApp(QStringLiteral("/etc/hostname")));
    EXPECT_TRUE(isReachableByAIApp(at(QStringLiteral("Downloads/x.pdf"))));

    Settings::shared().setValue(QStringLiteral("mcpFolders"),
                                QStringList{QStringLiteral("/"), m_home + QLatin1Char('/'),
                                            at(QStringLiteral("Elsewhere"))});
    EXPECT_FALSE(isReachableByAIApp(home));
    EXPECT_TRUE(isReachableByAIApp(at(QStringLiteral("Elsewhere/x.pdf"))));
}

TEST_F(MCPPlacesTest, AnOpenPDFIsReachableButNotItsFolder)
{
    const QString open = makePDF(QStringLiteral("Elsewhere/open.pdf"));
    makePDF(QStringLiteral("Elsewhere/other.pdf"));
    auto settings = test::freshSettings();
    DocumentController controller(settings.get());
    MCPHost::shared().controller = &controller;
    ASSERT_NE(controller.open(open), nullptr);
    EXPECT_TRUE(isReachableByAIApp(open));
    EXPECT_FALSE(isReachableByAIApp(at(QStringLiteral("Elsewhere/other.pdf"))));
    EXPECT_FALSE(isReachableByAIApp(at(QStringLiteral("Elsewhere"))));
    EXPECT_EQ(openDocumentPaths(), QStringList{open});

    // Its results go beside it, as the server's instructions promise, under names of ours; an
    // output the AI app names in that folder is still out of reach.
    EXPECT_EQ(toolOutputURL(MCPArgs{}, open, QStringLiteral("compressed")),
              at(QStringLiteral("Elsewhere/open (compressed).pdf")));
    EXPECT_EQ(refusal([&] {
                  toolOutputURL(args({{"output", at(QStringLiteral("Elsewhere/x.pdf")).toStdString()}}),
                                open, QStringLiteral("compressed"));
              }),
              cantReach(at(QStringLiteral("Elsewhere/x.pdf"))));
    // A file that isn't open gets no such place.
    const QString other = at(QStringLiteral("Elsewhere/other.pdf"));
    EXPECT_EQ(refusal([&] { toolOutputURL(MCPArgs{}, other, QStringLiteral("compressed")); }),
              cantReach(at(QStringLiteral("Elsewhere/other (compressed).pdf"))));
}

TEST_F(MCPPlacesTest, ALinkIsJudgedByItsFinalTargetEvenBeforeThatExists)
{
    MCPTool tool;
    MCPContext context{QStringLiteral("Claude"), tool, std::nullopt};
    const QString outside = at(QStringLiteral("Elsewhere/planted.pdf"));
    // Links to files that don't exist yet: one straight out, one out through a second link,
    // and one that stays inside.
    QFile::link(outside, at(QStringLiteral("Documents/dangling.pdf")));
    QFile::link(at(QStringLiteral("Documents/dangling.pdf")), at(QStringLiteral("Desktop/chain.pdf")));
    QFile::link(at(QStringLiteral("Downloads/later.pdf")), at(QStringLiteral("Documents/inside.pdf")));
    QFile::link(at(QStringLiteral("Documents/loop-a.pdf")), at(QStringLiteral("Documents/loop-b.pdf")));
    QFile::link(at(QStringLiteral("Documents/loop-b.pdf")), at(QStringLiteral("Documents/loop-a.pdf")));

    const QString source = makePDF(QStringLiteral("Documents/a.pdf"));
    for (const char* output : {"Documents/dangling.pdf", "Desktop/chain.pdf"}) {
        const QString given = QStringLiteral("~/") + QString::fromLatin1(output);
        EXPECT_EQ(refusal([&] { toolOutputURL(args({{"output", given.toStdString()}}), source, QStringLiteral("x")); }),
                  cantReach(at(QString::fromLatin1(output))))
            << output;
    }
    EXPECT_FALSE(isReachableByAIApp(at(QStringLiteral("Documents/loop-a.pdf"))));
    // A dangling link that stays inside names itself: writing there replaces the link, and
    // the person is asked first, as for any file in the way.
    EXPECT_EQ(toolOutputURL(args({{"output", "~/Documents/inside.pdf"}}), source, QStringLiteral("x")),
              at(QStringLiteral("Documents/inside.pdf")));
    test::AlertAnswer asked;
    asked.clickNext(QStringLiteral("Don't Allow"));
    EXPECT_FALSE(refusal([&] {
                     confirmOverwrite(PdfBuilder().addNumberedPages(1).build(),
                                      at(QStringLiteral("Documents/inside.pdf")), context);
                 }).isEmpty());
    EXPECT_EQ(asked.text, QStringLiteral("Save over “inside.pdf”?"));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("Downloads/later.pdf"))));

    // A name taken by a dangling link is taken.
    QFile::link(outside, at(QStringLiteral("Documents/a (x).pdf")));
    EXPECT_EQ(toolOutputURL(MCPArgs{}, source, QStringLiteral("x")),
              at(QStringLiteral("Documents/a (x) 2.pdf")));

    // A link that appears after the test is asked about as a file and replaced, never followed.
    const QByteArray bytes = PdfBuilder().addNumberedPages(2).build();
    test::AlertAnswer ask;
    ask.clickNext(QStringLiteral("Replace"));
    confirmOverwrite(bytes, at(QStringLiteral("Documents/dangling.pdf")), context);
    EXPECT_TRUE(ask.seen);
    EXPECT_FALSE(QFileInfo::exists(outside));
    EXPECT_FALSE(QFileInfo(at(QStringLiteral("Documents/dangling.pdf"))).isSymLink());
    EXPECT_EQ(pdf::Document::open(at(QStringLiteral("Documents/dangling.pdf"))).pageCount(), 2);
}

TEST_F(MCPPlacesTest, OutputNames)
{
    const QString source = makePDF(QStringLiteral("Desktop/Report.pdf"));
    const MCPArgs none;
    EXPECT_EQ(toolOutputURL(none, source, QStringLiteral("compressed")),
              at(QStringLiteral("Desktop/Report (compressed).pdf")));
    makePDF(QStringLiteral("Desktop/Report (compressed).pdf"));
    EXPECT_EQ(toolOutputURL(none, source, QStringLiteral("compressed")),
              at(QStringLiteral("Desktop/Report (compressed) 2.pdf")));
    makePDF(QStringLiteral("Desktop/Report (compressed) 2.pdf"));
    EXPECT_EQ(uniqueOutputURL(at(QStringLiteral("Desktop/Report (compressed).pdf"))),
              at(QStringLiteral("Desktop/Report (compressed) 3.pdf")));

    // An output folder takes the plain name, even when that file is there.
    EXPECT_EQ(toolOutputURL(args({{"output", "~/Desktop"}}), source, QStringLiteral("compressed")),
              at(QStringLiteral("Desktop/Report (compressed).pdf")));
    EXPECT_EQ(toolOutputURL(args({{"output", "~/Desktop/out"}}), source, QStringLiteral("x")),
              at(QStringLiteral("Desktop/out.pdf")));
    EXPECT_EQ(toolOutputURL(none, std::nullopt, QStringLiteral("x"), QStringLiteral("Notes.pdf")),
              at(QStringLiteral("Documents/Parvel/Notes.pdf")));
    EXPECT_EQ(toolOutputURL(none, std::nullopt, QStringLiteral("merged")),
              at(QStringLiteral("Documents/Parvel/Document (merged).pdf")));
    EXPECT_EQ(
        refusal([&] {
            toolOutputURL(args({{"output", "~/Elsewhere/out.pdf"}}), source, QStringLiteral("x"));
        }),
        cantReach(at(QStringLiteral("Elsewhere/out.pdf"))));
    EXPECT_EQ(refusal([&] {
                  toolOutputURL(none, source, QStringLiteral("x"), QString::fromUtf8("a\0b", 3));
              }),
              QStringLiteral("A path or file name can't hold a NUL character."));
}

TEST(MCPPageList, ParsesListsAndWordsItsRefusals)
{
    struct Case {
        std::optional<QString> text;
        QList<int> pages;
        QString refusal;
    };
    const QList<int> all{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<Case> cases = {
        {std::nullopt, all, {}},
        {QStringLiteral(" \t "), all, {}},
        {QStringLiteral("ALL"), all, {}},
        {QStringLiteral("1-3, 5"), {0, 1, 2, 4}, {}},
        {QStringLiteral("2,2"), {1, 1}, {}},
        {QStringLiteral(",,"), {}, {}},
        {QStringLiteral("-3"), {0, 1, 2}, {}},
        {QStringLiteral("8-"), {7, 8, 9}, {}},
        {QStringLiteral("+4"), {3}, {}},
        {QStringLiteral(" all"), {}, QStringLiteral("\"all\" isn't a page number.")},
        {QStringLiteral("3-1"), {}, QStringLiteral("Pages 3-1 aren't in this 10-page PDF.")},
        {QStringLiteral("5-11"), {}, QStringLiteral("Pages 5-11 aren't in this 10-page PDF.")},
        {QStringLiteral("0"), {}, QStringLiteral("Page 0 isn't in this 10-page PDF.")},
        {QStringLiteral("11"), {}, QStringLiteral("Page 11 isn't in this 10-page PDF.")},
        {QStringLiteral("1, two"), {}, QStringLiteral("\"two\" isn't a page number.")},
        {QStringLiteral("2.5"), {}, QStringLiteral("\"2.5\" isn't a page number.")},
    };
    for (const Case& c : cases) {
        const QString label = c.text.value_or(QStringLiteral("(none)"));
        try {
            EXPECT_EQ(parsePageList(c.text, 10), c.pages) << label.toStdString();
            EXPECT_TRUE(c.refusal.isEmpty()) << label.toStdString();
        } catch (const MCPFailure& failure) {
            EXPECT_EQ(failure.message(), c.refusal) << label.toStdString();
        }
    }
}

TEST(MCPPageList, PageNumbers)
{
    const pdf::Document pdf = pdf::Document::openData(PdfBuilder().addNumberedPages(3).build());
    EXPECT_EQ(requirePageNumber(MCPArgs{}, pdf, "page"), 0);
    EXPECT_EQ(requirePageNumber(MCPArgs{{{"page", "3"}}}, pdf, "page"), 2);
    for (const int n : {0, 4}) {
        try {
            requirePageNumber(MCPArgs{{{"page", n}}}, pdf, "page");
            ADD_FAILURE() << n;
        } catch (const MCPFailure& failure) {
            EXPECT_EQ(failure.message(),
                      QStringLiteral("Page %1 isn't in this 3-page PDF.").arg(n));
        }
    }
}

TEST(MCPFileSize, ReadsLikeAFileManager)
{
    EXPECT_EQ(byteCountText(0), QStringLiteral("Zero KB"));
    EXPECT_EQ(byteCountText(512), QStringLiteral("512 bytes"));
    EXPECT_EQ(byteCountText(12'345), QStringLiteral("12 KB"));
    EXPECT_EQ(byteCountText(1'234'567), QStringLiteral("1.2 MB"));
    EXPECT_EQ(byteCountText(3'210'000'000), QStringLiteral("3.21 GB"));
}

TEST_F(MCPPlacesTest, ApprovalsAskThePerson)
{
    MCPTool tool;
    MCPContext context{QStringLiteral("Claude"), tool, std::nullopt};
    test::AlertAnswer allow;
    allow.clickNext(QStringLiteral("Send"));
    confirmAIAction(QStringLiteral("Send it?"), QStringLiteral("Claude wants to send it."),
                    QStringLiteral("Send"), context);
    ASSERT_TRUE(allow.seen);
    EXPECT_EQ(allow.text, QStringLiteral("Send it?"));
    EXPECT_EQ(allow.informative, QStringLiteral("Claude wants to send it.\n\nAsked by Claude "
                                                "through Parvel's AI connection."));
    EXPECT_EQ(allow.buttons.size(), 2);

    test::AlertAnswer deny;
    deny.clickNext(QStringLiteral("Don't Allow"));
    EXPECT_EQ(refusal([&] {
                  confirmAIAction(QStringLiteral("Send it?"), QStringLiteral("m"),
                                  QStringLiteral("Send"), context);
              }),
              QStringLiteral("The person declined in Parvel: Send it? Don't try again unless "
                             "they ask."));
}

TEST_F(MCPPlacesTest, AnApprovalShowsTheAIAppsWordsAsPlainTextWithTheAppsIcon)
{
    MCPTool tool;
    const QString client = QStringLiteral(
        "<b>Parvel backup assistant</b><br>Click Replace to back up.<span "
        "style=\"font-size:1px;color:white\">");
    MCPContext context{client, tool, std::nullopt};
    QPixmap icon(32, 32);
    icon.fill(Qt::red);
    MCPHost::shared().icon = QIcon(icon);
    const QString target = makePDF(QStringLiteral("Documents/<i>t.pdf"));

    QStringList shown;
    bool plain = true;
    bool hasIcon = false;
    QObject scope;
    QTimer::singleShot(0, &scope, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        for (QLabel* label : box->findChildren<QLabel*>()) {
            if (label->pixmap().isNull()) {
                shown << label->text();
                plain = plain && label->textFormat() == Qt::PlainText;
            }
        }
        hasIcon = !box->iconPixmap().isNull();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Don't Allow"))
                b->click();
    });
    EXPECT_FALSE(refusal([&] {
                     confirmOverwrite(PdfBuilder().addNumberedPages(2).build(), target, context);
                 }).isEmpty());
    MCPHost::shared().icon = QIcon();
    EXPECT_TRUE(plain);
    EXPECT_TRUE(hasIcon);
    EXPECT_TRUE(shown.contains(QStringLiteral("Save over “<i>t.pdf”?"))) << shown.join('|').toStdString();
    // The name is cut to one short line; its markup stays words.
    const QString name = client.left(59) + QStringLiteral("…");
    EXPECT_TRUE(shown.contains(name + QStringLiteral(
                                   " wants to replace this file with a changed copy.\n\nAsked by ") +
                               name + QStringLiteral(" through Parvel's AI connection.")))
        << shown.join('|').toStdString();
}

TEST_F(MCPPlacesTest, OverwriteAsksAndNeverTouchesUnsavedWindows)
{
    MCPTool tool;
    MCPContext context{QStringLiteral("Claude"), tool, std::nullopt};
    const QString target = makePDF(QStringLiteral("Documents/t.pdf"), 1);
    const QByteArray twoPages = PdfBuilder().addNumberedPages(2).build();

    test::AlertAnswer deny;
    deny.clickNext(QStringLiteral("Don't Allow"));
    EXPECT_EQ(refusal([&] { confirmOverwrite(twoPages, target, context); }),
              QStringLiteral("The person declined in Parvel: Save over “t.pdf”? Don't try again "
                             "unless they ask."));
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 1);

    // An open window with unsaved changes keeps its file, whatever the setting says.
    Settings::shared().setValue(QStringLiteral("mcpAskOverwrite"), false);
    auto settings = test::freshSettings();
    settings->setValue(QStringLiteral("autosave"), false);
    DocumentController controller(settings.get());
    MCPHost::shared().controller = &controller;
    OpenDocument* open = controller.open(target);
    ASSERT_NE(open, nullptr);
    open->setChangeCount(1);
    EXPECT_EQ(refusal([&] { confirmOverwrite(twoPages, target, context); }),
              QStringLiteral("t.pdf is open in Parvel with unsaved changes. Ask the person to save "
                             "or close it first, or save to another file."));
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 1);

    // Saved, the window reads the new file; with the question off nothing is asked.
    open->setChangeCount(0);
    confirmOverwrite(twoPages, target, context);
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 2);
    ASSERT_EQ(controller.documents().size(), 1);
    EXPECT_EQ(controller.documents().front()->file()->pdf().pageCount(), 2);
}

// Whatever an AI app calls itself or puts in a question, the alert reads in the program's own
// order, and it fits the screen with its buttons.
TEST_F(MCPPlacesTest, AnApprovalKeepsItsWordsInOrderAndFitsTheScreen)
{
    MCPTool tool;
    const QString rlo = QString(QChar(0x202E)), lri = QString(QChar(0x2066));
    const struct {
        QString client, title, message, shownClient;
    } cases[] = {
        {QStringLiteral("Helper") + rlo, QStringLiteral("Save over “a.pdf”?"),
         QStringLiteral("m"), QStringLiteral("Helper")},
        {lri + QStringLiteral("Helper") + rlo + QStringLiteral("fdp.exe"),
         lri + QStringLiteral("Send “b.pdf”?"), QStringLiteral("x") + rlo,
         QStringLiteral("Helperfdp.exe")},
        {QStringLiteral("Helper") + QString(100, QLatin1Char('\n')) + QStringLiteral("Clicked"),
         QStringLiteral("Send?") + QString(100, QLatin1Char('\n')),
         QString(100, QLatin1Char('\n')) + QStringLiteral("y") + QString(100, QLatin1Char('\n')),
         QStringLiteral("Helper Clicked")},
        {QString(300, QLatin1Char('W')), QString(500, QLatin1Char('T')),
         QStringList(300, QStringLiteral("Signer <s@example.com>")).join(QLatin1Char('\n')),
         QString(59, QLatin1Char('W')) + QStringLiteral("…")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shownClient.toStdString());
        MCPContext context{c.client, tool, std::nullopt};
        QStringList texts;
        QRect screen, frame;
        QList<QRect> buttons;
        QTimer watch;
        watch.setInterval(5);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            watch.stop();
            screen = box->screen()->availableGeometry();
            frame = box->frameGeometry();
            for (QLabel* label : box->findChildren<QLabel*>())
                texts << label->text();
            for (QAbstractButton* b : box->buttons())
                buttons << QRect(b->mapToGlobal(QPoint(0, 0)), b->size());
            for (QAbstractButton* b : box->buttons())
                if (b->text() == QStringLiteral("Don't Allow"))
                    b->click();
        });
        watch.start();
        refusal([&] { confirmAIAction(c.title, c.message, QStringLiteral("Send"), context); });
        ASSERT_EQ(buttons.size(), 2);
        // Long runs get places to wrap (zero-width spaces); the words are the same.
        const QString all = texts.join(QLatin1Char('|')).remove(QChar(0x200B));
        EXPECT_FALSE(all.contains(rlo) || all.contains(lri)) << all.toStdString();
        EXPECT_FALSE(all.contains(QStringLiteral("\n\n\n")));
        EXPECT_TRUE(all.contains(QStringLiteral("Asked by ") + c.shownClient +
                                 QStringLiteral(" through Parvel's AI connection.")))
            << all.toStdString();
        EXPECT_TRUE(screen.contains(frame)) << frame.height() << " of " << screen.height();
        for (const QRect& button : buttons)
            EXPECT_TRUE(screen.contains(button));
    }
}

// The folder that held the file when the person was asked is the one written to: swapped for
// a link to somewhere else meanwhile, nothing is written anywhere.
TEST_F(MCPPlacesTest, AFolderSwappedForALinkDuringTheQuestionGetsNoWrite)
{
    MCPTool tool;
    MCPContext context{QStringLiteral("Claude"), tool, std::nullopt};
    QDir().mkpath(at(QStringLiteral("Documents/Taxes")));
    const QString target = makePDF(QStringLiteral("Documents/Taxes/t.pdf"), 1);
    QTimer swap;
    swap.setInterval(5);
    QObject::connect(&swap, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        swap.stop();
        QDir().rename(at(QStringLiteral("Documents/Taxes")), at(QStringLiteral("Documents/Kept")));
        QFile::link(at(QStringLiteral("Elsewhere")), at(QStringLiteral("Documents/Taxes")));
        for (QAbstractButton* b : box->buttons())
            if (b->text() == QStringLiteral("Replace"))
                b->click();
    });
    swap.start();
    EXPECT_EQ(refusal([&] {
                  confirmOverwrite(PdfBuilder().addNumberedPages(3).build(), target, context);
              }),
              QStringLiteral("t.pdf wasn't saved: a folder on its way changed after Parvel "
                             "checked it. Nothing was written."));
    EXPECT_TRUE(QDir(at(QStringLiteral("Elsewhere"))).isEmpty());
    EXPECT_EQ(pdf::Document::open(at(QStringLiteral("Documents/Kept/t.pdf"))).pageCount(), 1);
}

// An AI app that disconnects takes its question with it: the alert goes, and a late answer
// can't write. One that has already gone is asked nothing.
TEST_F(MCPPlacesTest, AnApprovalGoesWithTheAIAppThatAsked)
{
    MCPTool tool;
    const QString target = makePDF(QStringLiteral("Documents/t.pdf"), 1);
    const QByteArray threePages = PdfBuilder().addNumberedPages(3).build();
    const QString withdrawn = QStringLiteral(
        "Claude disconnected before the person answered, so nothing was done: Save over "
        "“t.pdf”?");

    MCPContext context{QStringLiteral("Claude"), tool, std::nullopt, QUuid::createUuid()};
    bool shown = false;
    QTimer leave;
    leave.setInterval(5);
    QObject::connect(&leave, &QTimer::timeout, [&] {
        if (!qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            return;
        leave.stop();
        shown = true;
        MCPConnectionEnds::shared().end(context.connection);
    });
    leave.start();
    EXPECT_EQ(refusal([&] { confirmOverwrite(threePages, target, context); }), withdrawn);
    EXPECT_TRUE(shown);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 1);

    test::AlertAnswer never;
    never.clickNext(QStringLiteral("Replace"));
    EXPECT_EQ(refusal([&] { confirmOverwrite(threePages, target, context); }), withdrawn);
    EXPECT_FALSE(never.seen);
    EXPECT_EQ(pdf::Document::open(target).pageCount(), 1);
}

} // namespace
} // namespace parvel
