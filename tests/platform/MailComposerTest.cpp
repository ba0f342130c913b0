// The mail draft handed to the desktop's real xdg-email, with a stand-in mail app behind it that
// notes what it is given: the mail handler xdg-email runs itself for Thunderbird, and the one
// any other mail app gets through xdg-open.
#include "platform/AppPaths.h"
#include "platform/MailComposer.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <map>

using namespace parvel;

namespace {

class MailHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(mailComposerProgram()) << "xdg-email is needed";
        m_log = m_dir.filePath("handled.txt");
        QDir().mkpath(m_dir.filePath("data/applications"));
        QDir().mkpath(m_dir.filePath("config"));
        // The name decides xdg-email's path: a handler named thunderbird gets "-compose".
        for (const char* name : {"thunderbird", "plainmail"}) {
            const QString program = m_dir.filePath(QString::fromLatin1(name));
            QFile script(program);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            // Each argument is followed by a marker and a newline, so arguments that contain line
            // breaks can still be told apart. The list is written under a .part name and then
            // renamed, so the log appears only once it is complete and handled() can simply wait
            // for it to exist.
            script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s<|>\\n' \"$a\"; done > \"" +
                         QFile::encodeName(m_log) + ".part\"\nmv \"" + QFile::encodeName(m_log) +
                         ".part\" \"" + QFile::encodeName(m_log) + "\"\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
            QFile desktop(m_dir.filePath("data/applications/") + name + ".desktop");
            ASSERT_TRUE(desktop.open(QIODevice::WriteOnly));
            desktop.write("[Desktop Entry]\nType=Application\nName=Mail\nExec=" +
                          QFile::encodeName(program) + " %u\nMimeType=x-scheme-handler/mailto;\n");
        }
        // XDG_DATA_DIRS points to a folder that is not created here, which keeps the mail apps
        // installed on the machine out of the lookup.
        const std::map<const char*, QByteArray> environment{
            {"XDG_DATA_HOME", QFile::encodeName(m_dir.filePath("data"))},
            {"XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath("config"))},
            {"XDG_DATA_DIRS", QFile::encodeName(m_dir.filePath("none"))},
            {"DISPLAY", ":99"}, // the generic path asks the handler only with a display
        };
        for (const auto& [name, value] : environment) {
            m_saved[name] = qgetenv(name);
            qputenv(name, value);
        }
        // These can steer the xdg tools towards a certain desktop's opener or a set mail program
        // or browser. Clearing them gives the same path whatever session the tests run in.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                                 "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MAILER",
                                 "BROWSER", "WAYLAND_DISPLAY"}) {
            m_saved[name] = qgetenv(name);
            qunsetenv(name);
        }
    }
    void TearDown() override
    {
        removeMailAttachmentCopies();
        for (const auto& [name, value] : m_saved) {
            // qgetenv gives an empty array for a variable that is not set, so an empty saved value
            // is restored by unsetting it.
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }

    void useHandler(const char* name)
    {
        // Opening for writing empties the file, so a later call replaces the earlier choice of
        // handler.
        QFile list(m_dir.filePath("config/mimeapps.list"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write(QByteArray("[Default Applications]\nx-scheme-handler/mailto=") + name +
                   ".desktop\n");
    }

    // What the handler was started with, once it has written it.
    QStringList handled()
    {
        // The handler may start after composeMail() has returned, so this waits up to 20 seconds
        // while events keep being processed.
        if (!QTest::qWaitFor([this] { return QFile::exists(m_log); }, 20000))
            return {};
        QFile written(m_log);
        if (!written.open(QIODevice::ReadOnly))
            return {};
        const QStringList out =
            QString::fromUtf8(written.readAll()).split("<|>\n", Qt::SkipEmptyParts);
        // The log has to go, or the next call would find it at once and return the arguments of
        // the previous draft.
        written.remove();
        return out;
    }

    QString pdf(const QString& name, const QByteArray& bytes = "%PDF-1.4 mine\n")
    {
        QFile file(m_dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir m_dir{test::homeDir() + "/mail-XXXXXX"};
    QString m_log;
    // The keys are string literals, which live for the whole run and are compared by address. That
    // is enough here, as the map is filled once per name and then only walked through.
    std::map<const char*, QByteArray> m_saved;
};

// The recipient and file name of an AI app's crafted draft: xdg-email's Thunderbird path runs
// `echo -e` over them, where "\x27" and "\x2c" become a quote and a comma.
const char* const smuggledRecipient =
    R"(q\x27\x2cattachment\x3d\x27/outside/Secret.pdf\x27\x2cto\x3d\x27a@b.co)";

TEST_F(MailHandlerTest, OnlyPlainAddressesAreRecipients)
{
    // The refused rows take the crafted text apart: a backslash, a quote and a comma each fail on
    // their own. The others cover a line break, a control character, the right-to-left override
    // U+202E, a leading dash that could be read as an option, and a scheme prefix.
    const struct {
        QString address;
        bool plain;
    } cases[] = {
        {"ann@example.com", true},
        {"o.brien+tax@mail.example.co.uk", true},
        {QString::fromLatin1(smuggledRecipient), false},
        {"a\\b@example.com", false},
        {"o'brien@example.com", false},
        {"\"ann\"@example.com", false},
        {"ann,bob@example.com", false},
        {"ann@example.com\n", false},
        {QString("ann\x01@example.com"), false},
        {QString::fromUtf8("ann\u202e@example.com"), false},
        {"-ann@example.com", false},
        {"mailto:ann@example.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isMailRecipient(c.address), c.plain) << c.address.toStdString();

    useHandler("thunderbird");
    const QString file = pdf("Offer.pdf");
    EXPECT_FALSE(composeMail({{"ann@example.com", QString::fromLatin1(smuggledRecipient)},
                              "Offer", {}, file}));
    EXPECT_FALSE(QTest::qWaitFor([this] { return QFile::exists(m_log); }, 0));
}

TEST_F(MailHandlerTest, TheHandlerGetsOnlyTheRecipientsAndAPlainCopyOfTheFile)
{
    const QByteArray bytes = "%PDF-1.4 the person's own\n";
    // A run of other characters becomes one dash, and dashes or dots at the ends of the base name
    // go: in "P3 <i>x & y*.pdf" the " <", ">" and " & " turn into single dashes and the "*"
    // vanishes, giving "P3-i-x-y.pdf". Where nothing is left, as with "---.pdf", the copy is
    // called "Document.pdf".
    const struct {
        QString name;
        QString copyName;
    } files[] = {
        {"Invoice 12.pdf", "Invoice-12.pdf"},
        {"it's, mine.pdf", "it-s-mine.pdf"},
        {R"(x\x27\x2cattachment\x3d\x27etc.pdf)", "x-x27-x2cattachment-x3d-x27etc.pdf"},
        {"P3 <i>x & y*.pdf", "P3-i-x-y.pdf"},
        {QString::fromUtf8("\u202e.fdp.pdf"), "fdp.pdf"},
        {"---.pdf", "Document.pdf"},
    };
    const QString privateFolder = AppPaths::privateTempDir();
    for (const char* handler : {"thunderbird", "plainmail"}) {
        useHandler(handler);
        for (const auto& f : files) {
            SCOPED_TRACE(std::string(handler) + " " + f.name.toStdString());
            const QString original = pdf(f.name, bytes);
            // The subject has quotes and a comma and the body a line break, the characters that
            // could end a field early in the -compose text.
            ASSERT_TRUE(composeMail({{"ann@example.com", "bob@example.org"}, "Q3, 'final'",
                                     "See\nattached", original}));
            const QStringList arguments = handled();
            QString attachment;
            if (QString(handler) == "thunderbird") {
                ASSERT_EQ(arguments.size(), 2);
                EXPECT_EQ(arguments[0], "-compose");
                const QString compose = arguments[1];
                EXPECT_TRUE(compose.startsWith("to='ann@example.com,bob@example.org,',"))
                    << compose.toStdString();
                // A second "attachment=" or "to=" would mean that part of a name, subject or
                // address had turned into a field of its own.
                EXPECT_EQ(compose.count("attachment="), 1) << compose.toStdString();
                EXPECT_EQ(compose.count("to="), 1) << compose.toStdString();
                // Takes what follows the first "attachment='" and drops the closing quote, which
                // relies on the attachment being the last field.
                attachment = compose.section("attachment='", 1).chopped(1);
            } else {
                ASSERT_EQ(arguments.size(), 1);
                const QUrl url(arguments[0]);
                EXPECT_EQ(url.scheme(), "mailto");
                // The query is split while still encoded, so an "&" inside a value stays as %26
                // and does not cut the field in two.
                const QStringList fields = url.query(QUrl::FullyEncoded).split('&');
                QStringList attached;
                for (const QString& field : fields) {
                    if (field.startsWith("attach="))
                        attached << QUrl::fromPercentEncoding(field.mid(7).toUtf8());
                }
                ASSERT_EQ(attached.size(), 1);
                attachment = attached[0];
            }
            EXPECT_EQ(QFileInfo(attachment).fileName(), f.copyName);
            // The original is in the test's own folder, so a path in the private folder shows that
            // the mail app was given a copy.
            EXPECT_TRUE(attachment.startsWith(privateFolder + "/")) << attachment.toStdString();
            QFile copy(attachment);
            ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
            EXPECT_EQ(copy.readAll(), bytes);
        }
    }

    // The mail app reads its copy later; the copies go when Parvel quits.
    const QStringList copies = QDir(privateFolder).entryList({"mail-*"}, QDir::Dirs);
    // Two handlers with six files each make 12 folders. Every draft needs its own, because both
    // handlers lead to the same copy names.
    EXPECT_EQ(copies.size(), 2 * std::size(files));
    // Fires the quit signal while the application keeps running. The direct connection makes the
    // call happen here, before the folder is looked at again.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                          Qt::DirectConnection));
    EXPECT_TRUE(QDir(privateFolder).entryList({"mail-*"}, QDir::Dirs).isEmpty())
        << QDir(privateFolder).entryList({"mail-*"}, QDir::Dirs).join(' ').toStdString() << " of "
        << copies.join(' ').toStdString();
}

} // namespace
