#include "window/SideDocPicker.h"

#include "document/DocState.h"
#include "platform/AppPaths.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>

namespace parvel {
namespace {

// The document layer knows no file names; the side documents' are kept here by document.
QHash<quint64, QString>& fileNames()
{
    static QHash<quint64, QString> names;
    return names;
}

} // namespace

void pickSideDoc(DocState& state, QWidget* parent)
{
    const QString near = state.fileURL() ? state.fileURL()->toLocalFile() : QString();
    const QString path = QFileDialog::getOpenFileName(
        parent, QCoreApplication::translate("SideDocPicker", "Open Side by Side"),
        AppPaths::folderForPanel(near),
        QCoreApplication::translate("SideDocPicker", "PDF documents (*.pdf *.PDF)"));
    if (!path.isEmpty())
        openSideDoc(state, path);
}

bool openSideDoc(DocState& state, const QString& path)
{
    pdf::Document document;
    try {
        document = pdf::Document::open(path);
    } catch (const pdf::Error&) {
        return false; // a file that does not open shows nothing
    }
    fileNames().insert(document.serial(), QFileInfo(path).fileName());
    state.setSideDoc(document);
    return true;
}

QString sideDocFileName(const pdf::Document& document)
{
    return fileNames().value(document.serial());
}

} // namespace parvel
