#include "document/EngineFieldDetector.h"

#include "document/DocState.h"
#include "document/PDFFile.h"

namespace parvel {

namespace {

// The window's document as the engine knows it: its docID and revision, and its current bytes
// (unsaved edits included).
TextEngine::Source sourceOf(const DocState& state)
{
    TextEngine::Source source;
    source.revision = {state.docID(), quint64(state.revision())};
    source.pageWork = state.pageWork();
    const std::shared_ptr<PDFFile> file = state.file();
    source.pdfData = [file]() -> std::optional<QByteArray> {
        try {
            return file->snapshot();
        } catch (const Failure&) {
            return std::nullopt;
        }
    };
    return source;
}

} // namespace

QCoro::Task<> EngineFieldDetector::open(DocState& state)
{
    // Not a coroutine itself: the source is built before the engine's task starts.
    TextEngine::Source source = sourceOf(state);
    m_revision = source.revision;
    return m_engine.open(std::move(source));
}

std::optional<QByteArray> EngineFieldDetector::fields(int pageIndex)
{
    // Another document (a tool's file) may have been sent since the open: its guesses would
    // land on this window's page.
    if (m_engine.openedRevision() != m_revision)
        return std::nullopt;
    const std::optional<QString> answer =
        m_engine.invoke(QStringLiteral("fields"), nlohmann::json::array({pageIndex}));
    if (!answer)
        return std::nullopt;
    return answer->toUtf8();
}

} // namespace parvel
