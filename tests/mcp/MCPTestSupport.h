#pragma once

#include "fixtures/PdfBuilder.h"
#include "mcp/MCPActivity.h"
#include "mcp/MCPHost.h"
#include "mcp/MCPTool.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QTimer>

#include <memory>
#include <vector>

namespace parvel::test {

// A settings store of the test's own, empty at the start of every test.
inline std::unique_ptr<Settings> freshSettings()
{
    const QString path =
        homeDir() + QStringLiteral("/settings-") +
        QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
        QStringLiteral(".json");
    QFile::remove(path);
    return std::make_unique<Settings>(path);
}

inline MCPJson json(const char* text)
{
    return MCPJson::parse(text);
}

// Answers the next alert from inside its own event loop, as the person would, and notes what
// it said.
struct AlertAnswer {
    QString text, informative;
    QStringList buttons;
    bool seen = false;

    // The alert may come once work on a worker is done: the event loop is watched until it
    // shows.
    void clickNext(const QString& label)
    {
        watch = std::make_unique<QTimer>();
        watch->setInterval(5);
        QObject::connect(watch.get(), &QTimer::timeout, [this, label] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            watch->stop();
            seen = true;
            text = box->text();
            informative = box->informativeText();
            for (QAbstractButton* b : box->buttons())
                buttons << b->text();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == label)
                    b->click();
            }
        });
        watch->start();
    }
    std::unique_ptr<QTimer> watch;
};

// Calls tools as an AI app would, with the server on and HOME a folder of the test's own
// ("<folder>-<test name>") holding an empty Documents folder, so that the test's files are
// reachable and the person's are not.
class MCPToolsTest : public ::testing::Test {
protected:
    MCPToolsTest(const char* folder, std::vector<MCPTool> tools)
        : m_folder(QString::fromLatin1(folder)), m_tools(std::move(tools))
    {
    }

    void SetUp() override
    {
        m_home =
            homeDir() + QLatin1Char('/') + m_folder + QLatin1Char('-') +
            QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name());
        QDir(m_home).removeRecursively();
        QDir().mkpath(m_home + QStringLiteral("/Documents"));
        m_oldHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home));
        QFile::remove(homeDir() + QStringLiteral("/config/user-dirs.dirs"));
        m_settings->setValue(QStringLiteral("mcpEnabled"), true);
        MCPHost::shared().controller = nullptr;
    }
    void TearDown() override
    {
        MCPHost::shared().controller = nullptr;
        qputenv("HOME", m_oldHome);
    }

    QString doc(const QString& name) const { return m_home + QStringLiteral("/Documents/") + name; }

    QString write(const QString& name, const fixtures::PdfBuilder& builder) const
    {
        builder.writeTo(doc(name));
        return doc(name);
    }

    MCPJson call(const char* tool, MCPJson arguments)
    {
        return QCoro::waitFor(callMCPTool(m_tools, QString::fromLatin1(tool), std::move(arguments),
                                          QStringLiteral("Claude"), *m_settings, m_activity));
    }
    // The text of a result's last item, failed or not.
    QString text(const char* tool, MCPJson arguments)
    {
        const MCPJson result = call(tool, std::move(arguments));
        return QString::fromStdString(result["content"].back()["text"].get<std::string>());
    }

    QString m_folder;
    QString m_home;
    QByteArray m_oldHome;
    std::unique_ptr<Settings> m_settings = freshSettings();
    MCPActivity m_activity{*m_settings};
    std::vector<MCPTool> m_tools;
};

} // namespace parvel::test
