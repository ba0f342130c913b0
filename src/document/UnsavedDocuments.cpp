/*
 * Saves a document's snapshot as a PDF in one folder and lists that folder again later. The file
 * name is the only record of the document's name, so keep() cleans it before writing and
 * displayNameOf() reads it back. Failures come back as an empty path, not as an exception from the
 * snapshot.
 */
#include "document/UnsavedDocuments.h"

#include "document/PDFFile.h"
#include "platform/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

namespace parvel::UnsavedDocuments {

namespace {

// A name chosen by nothing but the program can still carry a slash (a template's title).
QString fileSafe(QString name)
{
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    name = name.trimmed();
    // A leading dot would hide the file, and kept() lists no hidden files; an empty name would
    // become ".pdf", hidden too.
    return name.isEmpty() || name.startsWith(QLatin1Char('.')) ? QStringLiteral("Untitled") : name;
}

} // namespace

QString folder()
{
    return AppPaths::appSupportDir() + QStringLiteral("/Unsaved Documents");
}

QString keep(const PDFFile& file, const QString& displayName)
{
    QByteArray bytes;
    try {
        bytes = file.snapshot(displayName);
    } catch (const std::exception&) {
        return {};
    }
    if (bytes.isEmpty() || !QDir().mkpath(folder()))
        return {};
    QFile::setPermissions(folder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString base = fileSafe(displayName);
    for (int n = 1; n < 1000; ++n) {
        const QString path = folder() + QLatin1Char('/') + base +
                             (n == 1 ? QString() : QStringLiteral(" %1").arg(n)) + QStringLiteral(".pdf");
        // A name that can't be created moves on to the next number: after "Report.pdf" comes
        // "Report 2.pdf", up to 999.
        if (auto out = AppPaths::createExclusive(path)) {
            if (out->write(bytes) == bytes.size() && out->flush())
                return path;
            // A partly written file must not stay, or kept() would list it.
            out->remove();
            return {};
        }
    }
    return {};
}

QStringList kept()
{
    QStringList paths;
    const QFileInfoList files = QDir(folder()).entryInfoList({QStringLiteral("*.pdf")}, QDir::Files,
                                                             QDir::Time | QDir::Reversed);
    for (const QFileInfo& info : files)
        paths << info.absoluteFilePath();
    return paths;
}

QString displayNameOf(const QString& path)
{
    // Only the last suffix goes: "v1.2.pdf" gives "v1.2".
    return QFileInfo(path).completeBaseName();
}

} // namespace parvel::UnsavedDocuments
