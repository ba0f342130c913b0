#include "document/DocState.h"

#include "pdf/Encryption.h"
#include "pdf/Writer.h"

#include <QCoreApplication>

namespace parvel {

namespace {

QCoro::Task<QList<TextBlock>> blocksOrMessage(QPointer<DocState> state, TextEngine::Source source,
                                              int page)
{
    try {
        co_return co_await TextEngine::shared().blocks(std::move(source), page);
    } catch (const std::exception& error) {
        if (state)
            state->setEditMessage(
                QCoreApplication::translate("DocState", "The text of this page couldn't be read: ") +
                describe(error));
        throw;
    }
}

} // namespace

TextEngine::Source DocState::engineSource() const
{
    TextEngine::Source source;
    source.revision = TextEngine::Revision{m_docID, pdf().changeCount()};
    source.pageWork = m_pageWork;
    source.pdfData = [file = m_file]() -> std::optional<QByteArray> {
        try {
            // The engine opens what it is given without a password: a protected document,
            // open here already, goes over without its protection. Only pages come back from
            // the engine, into the document that keeps it.
            if (pdf::isEncrypted(file->pdf())) {
                pdf::WriteOptions open;
                open.removeProtection = true;
                return pdf::writeToBytes(file->pdf(), open);
            }
            return file->snapshot();
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    return source;
}

std::optional<QList<DocState::TextLine>> DocState::loadLines(int page)
{
    return requestLines(page, [source = engineSource(), page] {
        return TextEngine::shared().lines(source, page);
    });
}

std::optional<QList<DocState::TextBlock>> DocState::loadBlocks(int page)
{
    return requestBlocks(page, [self = QPointer<DocState>(this), source = engineSource(), page] {
        return blocksOrMessage(self, source, page);
    });
}

std::optional<QList<DocState::PageImage>> DocState::loadImages(int page)
{
    return requestImages(page, [source = engineSource(), page] {
        return TextEngine::shared().images(source, page);
    });
}

void DocState::refreshBlocks(int page, bool engineHoldsIt)
{
    TextEngine& engine = TextEngine::shared();
    // A successful rewrite leaves the engine holding no window's document. Only then is what it
    // holds the rewritten document this page came from; once another document was sent since
    // (or a tool holds the engine for a file of its own), claiming it would answer this window's
    // next command from someone else's PDF. Nor is it ours when this document changed elsewhere
    // while the engine worked: the engine's copy lacks those changes.
    const bool holdsOurs = engineHoldsIt && engine.claimRewritten(engineSource().revision);
    if (m_blocks.revision != m_revision) {
        m_blocks.revision = m_revision;
        if (!m_textBlocks.isEmpty()) {
            m_textBlocks.clear();
            emit textBlocksChanged();
        }
    }
    if (holdsOurs) {
        if (std::optional<QList<TextBlock>> blocks = engine.blocksIfReady(page)) {
            m_textBlocks.insert(page, *blocks);
            emit textBlocksChanged();
        }
    }
    if (DocStateView* v = view())
        v->setNeedsDisplay();
}

} // namespace parvel
