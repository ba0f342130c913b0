// Files that other readers open, opened and saved: every save is judged by qpdf (structure and
// protection), pdftotext (page text) and pdftoppm (an untouched page's look), never by our own
// reader alone.

#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <string>
#include <thread>
#include <vector>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

QByteArray corpusFile(const char* name)
{
    QFile file(QDir(QStringLiteral(PARVEL_CORPUS_DIR)).filePath(QString::fromLatin1(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What qpdf says of a file: its warnings, its page count, whether it is protected.
struct QpdfView {
    int warnings = 0;
    bool failed = false;
    int pages = -1;
    bool encrypted = false;
};

QpdfView qpdfView(const QString& path)
{
    QpdfView view;
    QProcess check;
    check.start(QStringLiteral("qpdf"), {QStringLiteral("--check"), path});
    check.waitForFinished(120000);
    const QString report = QString::fromUtf8(check.readAllStandardOutput() + check.readAllStandardError());
    view.warnings = int(report.count(QStringLiteral("WARNING")));
    // 0 clean, 3 warnings only; 2 is an error.
    view.failed = check.exitCode() != 0 && check.exitCode() != 3;
    QProcess pages;
    pages.start(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"), path});
    pages.waitForFinished(120000);
    bool ok = false;
    const int n = QString::fromUtf8(pages.readAllStandardOutput()).trimmed().toInt(&ok);
    view.pages = ok ? n : -1;
    // --is-encrypted answers by its exit code alone: 0 when the file is protected.
    QProcess encrypted;
    encrypted.start(QStringLiteral("qpdf"), {QStringLiteral("--is-encrypted"), path});
    encrypted.waitForFinished(120000);
    view.encrypted = encrypted.exitCode() == 0;
    return view;
}

// The page text poppler reads, without what it says about the file's syntax on the side.
QString pageText(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {path, QStringLiteral("-")});
    p.waitForFinished(120000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct RoundTrip {
    const char* name;
    QByteArray (*input)();
    int pages;         // as other readers count them
    int untouchedPage; // a page the edit leaves alone, to be drawn the same after the save
};

void PrintTo(const RoundTrip& c, std::ostream* os)
{
    *os << c.name;
}

class SaveRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

} // namespace

// Each file is saved as it opened and after an edit (its title): either save must leave a file
// that qpdf finds no worse, with the same pages, text, look and protection.
TEST_P(SaveRoundTrip, KeepsPagesTextLookAndProtection)
{
    const RoundTrip& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("original.pdf"));
    const QByteArray bytes = c.input();
    ASSERT_FALSE(bytes.isEmpty()) << c.name;
    {
        QFile f(original);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QpdfView before = qpdfView(original);
    ASSERT_FALSE(before.failed) << c.name;
    const QString textBefore = pageText(original);
    const QImage lookBefore = c.pages > 0 ? pdftoppm(bytes, c.untouchedPage) : QImage();

    for (const bool edit : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (edit ? ", edited" : ", as opened"));
        pdf::Document doc = pdf::Document::open(original);
        EXPECT_EQ(doc.pageCount(), c.pages);
        if (edit)
            doc.setInfo(QStringLiteral("Title"), QStringLiteral("Saved again"));
        const QString saved = dir.filePath(edit ? QStringLiteral("edited.pdf") : QStringLiteral("saved.pdf"));
        ASSERT_NO_THROW(pdf::writeToFile(doc, saved));

        const QpdfView after = qpdfView(saved);
        EXPECT_FALSE(after.failed);
        EXPECT_LE(after.warnings, before.warnings);
        EXPECT_EQ(after.pages, c.pages);
        EXPECT_EQ(after.encrypted, before.encrypted);
        EXPECT_EQ(pageText(saved), textBefore);
        if (c.pages > 0) {
            EXPECT_EQ(pdftoppm(readAll(saved), c.untouchedPage), lookBefore);
        }
        // Saved again from the saved file, it opens as it was saved.
        EXPECT_EQ(pdf::Document::open(saved).pageCount(), c.pages);
    }
}

INSTANTIATE_TEST_SUITE_P(
    FilesOtherReadersOpen, SaveRoundTrip,
    ::testing::Values(
        // AES-256 (revision 6) with object streams, and a push button whose caption has two words.
        RoundTrip{"aes256_object_streams", [] { return corpusFile("secHandler.pdf"); }, 1, 0},
        RoundTrip{"junk_before_header", [] { return corpusFile("leading-junk.pdf"); }, 30, 29},
        RoundTrip{"xref_prev_loop", [] { return corpusFile("append-xref-loop.pdf"); }, 30, 29},
        RoundTrip{"no_header", [] { return corpusFile("bug1606566.pdf"); }, 1, 0},
        RoundTrip{"zero_pages", damaged::noPages, 0, 0},
        RoundTrip{"font_name_over_127", [] { return corpusFile("long-font-name.pdf"); }, 1, 0},
        RoundTrip{"page_listed_twice", [] { return corpusFile("duplicate-page-inherited.pdf"); }, 2, 1},
        RoundTrip{"null_in_object_stream", [] { return corpusFile("null-in-object-stream.pdf"); }, 1, 0}),
    [](const ::testing::TestParamInfo<RoundTrip>& info) { return std::string(info.param.name); });

// A save's scratch copies hold the document while it is written: nobody else may read them,
// whatever the umask lets new files be. The folder is watched while a protected file is saved
// beside a private original (so that no file there may ever be readable by others); each file
// written there is looked at as it is written.
TEST(SaveScratch, ScratchCopiesArePrivateUnderAnOpenUmask)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString original = dir.filePath(QStringLiteral("doc.pdf"));
    {
        QFile f(original);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(corpusFile("secHandler.pdf"));
    }
    ASSERT_TRUE(QFile::setPermissions(original, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const mode_t oldMask = ::umask(022);

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const QByteArray folder = QFile::encodeName(dir.path());
    ASSERT_GE(::inotify_add_watch(watch, folder.constData(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE), 0);
    std::vector<std::string> seen;
    std::vector<std::string> exposed;
    std::thread watcher([&] {
        alignas(inotify_event) char buf[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(watch, buf, sizeof buf);
            if (n <= 0)
                return;
            for (char* at = buf; at < buf + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (!event->len)
                    continue;
                const std::string name = event->name;
                if (name == "done")
                    return;
                struct stat st {};
                if (::stat((folder.toStdString() + "/" + name).c_str(), &st) != 0)
                    continue; // gone already
                seen.push_back(name);
                if (st.st_mode & 077)
                    exposed.push_back(name);
            }
        }
    });
    pdf::Document doc = pdf::Document::open(original);
    doc.setInfo(QStringLiteral("Title"), QStringLiteral("Private"));
    EXPECT_NO_THROW(pdf::writeToFile(doc, original));
    QFile done(dir.filePath(QStringLiteral("done")));
    EXPECT_TRUE(done.open(QIODevice::WriteOnly));
    watcher.join();
    ::close(watch);
    ::umask(oldMask);
    EXPECT_FALSE(seen.empty());
    EXPECT_TRUE(exposed.empty()) << exposed.front();
    EXPECT_EQ(QFileInfo(original).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}
