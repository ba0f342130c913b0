// Sending and My files reached the way a person reaches them: the toolbar's e-mail and share
// buttons, File › Share… and File › My Files…, with the parts the program's start-up installs.
#include "OpenWindow.h"

#include "app/PDFCommands.h"
#include "document/DocState.h"
#include "sharing/send/InstallSending.h"
#include "sharing/send/MyFilesSheet.h"
#include "sharing/send/SendChoice.h"
#include "sharing/send/Sending.h"
#include "sharing/send/ShareMenu.h"
#include "tools/Compressor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace parvel {
namespace {

template <class F> bool waitFor(F done, int ms = 20000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

TEST(SendingWindow, TheToolbarAndTheFileMenuReachSendingAndMyFiles)
{
    DocumentController* controller = nullptr;
    installSending({[&controller](const DocState& state) {
                        return controller ? state.nsDocument(*controller) : nullptr;
                    },
                    {},
                    {}});
    QList<std::pair<QString, QString>> mailed;
    SendServices& services = SendServices::shared();
    services.composeMail = [&mailed](const QString& file, const QString& subject) {
        mailed << std::make_pair(file, subject);
    };
    // No catalogue and nothing to compress with in this test.
    SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> { co_return {}; });
    services.here.engineTools = [] { return QSet<QString>(); };
    services.here.waitReady = []() -> QCoro::Task<void> { co_return; };
    MyFilesServices::shared().signedIn = [] { return false; };
    MyFilesServices::shared().observeAccount = {};

    test::OpenWindow open(QStringLiteral("sending-window"), 2);
    controller = &open.shell.controller();
    ASSERT_TRUE(open.view);
    open.window->show();
    DocState& state = *open.view->state();

    auto* email = open.view->findChild<SendButton*>(QStringLiteral("sendEmail"));
    auto* share = open.view->findChild<SendButton*>(QStringLiteral("sendShare"));
    ASSERT_TRUE(email && share);
    EXPECT_EQ(email->toolTip(), "Send by email");
    EXPECT_EQ(share->toolTip(), "Share (email, another app…)");
    auto* link = open.view->findChild<QToolButton*>(QStringLiteral("shareLink"));
    ASSERT_TRUE(link);
    const auto x = [](QWidget* w) { return w->mapTo(w->window(), QPoint()).x(); };
    EXPECT_LT(x(link), x(email));
    EXPECT_LT(x(email), x(share));

    // The e-mail button asks, and "This PDF as it is" sends the saved file itself.
    email->click();
    ASSERT_TRUE(email->choice());
    EXPECT_TRUE(email->choice()->isVisible());
    email->choice()->pick(SendKind::asIs);
    ASSERT_TRUE(waitFor([&] { return !mailed.isEmpty(); }));
    EXPECT_EQ(QFileInfo(mailed.front().first).canonicalFilePath(),
              QFileInfo(open.path).canonicalFilePath());
    EXPECT_EQ(mailed.front().second, "doc");

    // File › Share… shows the share menu beside the page, without asking.
    const PDFCommands& commands = open.shell.commands();
    EXPECT_TRUE(commands.isEnabled(Command::share, &state));
    open.shell.performCommand(Command::share, open.window);
    ShareMenu* menu = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<ShareMenu*>(widget); found && found->isVisible())
                menu = found;
        return menu != nullptr;
    }));
    EXPECT_EQ(QFileInfo(menu->file()).canonicalFilePath(), QFileInfo(open.path).canonicalFilePath());
    menu->close();

    // File › My Files… opens the sheet over the window.
    EXPECT_TRUE(commands.isEnabled(Command::myFiles, &state));
    PDFCommands::perform(Command::myFiles, &state);
    MyFilesSheet* sheet = nullptr;
    ASSERT_TRUE(waitFor([&] {
        sheet = open.window->findChild<MyFilesSheet*>();
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(sheet->face(), "signIn");
    sheet->reject();
    EXPECT_TRUE(waitFor([&] { return !state.showMyFiles(); }));
    SharedTools::shared().setFetch({});
}

} // namespace
} // namespace parvel
