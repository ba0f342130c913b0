#pragma once

// Until the document state arrives, the window holds this much of it: the file, the undo
// manager, the file URL and the tab count.

#include "document/PDFFile.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace parvel {

class UndoManager;

class DocState : public QObject {
    Q_OBJECT
public:
    explicit DocState(std::shared_ptr<PDFFile> file, QObject* parent = nullptr)
        : QObject(parent), m_file(std::move(file))
    {
    }
    const std::shared_ptr<PDFFile>& file() const { return m_file; }
    UndoManager* undo() const { return m_undo; }
    void setUndo(UndoManager* undo) { m_undo = undo; }
    const std::optional<QUrl>& fileURL() const { return m_fileURL; }
    void setFileURL(const std::optional<QUrl>& url) { m_fileURL = url; }
    int tabCount() const { return m_tabCount; }
    void setTabCount(int count) { m_tabCount = count; }

private:
    std::shared_ptr<PDFFile> m_file;
    UndoManager* m_undo = nullptr;
    std::optional<QUrl> m_fileURL;
    int m_tabCount = 1;
};

struct DocRegistry {
    static void registerState(DocState*) {}
};

} // namespace parvel
