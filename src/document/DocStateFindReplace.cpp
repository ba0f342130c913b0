#include "document/DocState.h"
#include "document/SearchText.h"

#include <QPointer>
#include <QStringList>

namespace parvel {

namespace {

// How many replacements a block is worth: every occurrence in any case, counted left to right
// without overlaps, exactly as the replacement makes them. Pieces are counted rather than
// QString::count, which would also count overlapping occurrences.
qsizetype replacementsIn(const QString& text, const QString& find)
{
    return text.split(find, Qt::KeepEmptyParts, Qt::CaseInsensitive).size() - 1;
}

} // namespace

QCoro::Task<int> DocState::findAndReplace(QString find, QString replacement)
{
    const QString text = trimSpacesAndTabs(find);
    if (text.isEmpty())
        co_return 0;
    QPointer<DocState> self(this);
    const int pageCount = pdf().pageCount();
    int count = 0;
    // A later page's rewrite may clear the message that says why an earlier page failed; the
    // person must still learn which pages were left as they were.
    struct Failure {
        int page;
        QString reason;
    };
    QList<Failure> failures;

    for (int page = 0; page < pageCount; ++page) {
        // Blocks read while the document changed describe a page that is no longer there, and
        // rewriting from them would put back what the change removed: read them again.
        std::optional<QList<TextBlock>> blocks;
        for (int attempt = 0; attempt < 3 && !blocks; ++attempt) {
            const int revision = m_revision;
            const quint64 changeCount = pdf().changeCount();
            std::optional<QList<TextBlock>> read;
            bool unreadable = false;
            try {
                read = co_await TextEngine::shared().blocks(engineSource(), page);
            } catch (const std::exception&) {
                // A page the engine can't read is passed over, and named at the end.
                unreadable = true;
            }
            if (!self)
                co_return count;
            if (unreadable)
                failures.append({page, tr("Its text couldn't be read.")});
            if (!read)
                break;
            if (m_revision == revision && pdf().changeCount() == changeCount)
                blocks = std::move(read);
        }
        if (!blocks)
            continue;

        // The cache belongs to the current revision; a stale one is emptied first, as a loader
        // would, so that the rewrite below finds these blocks.
        if (m_blocks.revision != m_revision) {
            m_blocks.revision = m_revision;
            m_textBlocks.clear();
        }
        m_textBlocks.insert(page, *blocks);
        emit textBlocksChanged();

        QList<BlockEdit> edits;
        int found = 0;
        for (const TextBlock& block : std::as_const(*blocks)) {
            if (!block.text.contains(text, Qt::CaseInsensitive))
                continue;
            found += int(replacementsIn(block.text, text));
            BlockEdit edit;
            edit.id = block.id;
            edit.text = QString(block.text).replace(text, replacement, Qt::CaseInsensitive);
            edit.keepLines = true;
            edits << edit;
        }
        if (edits.isEmpty())
            continue;

        const bool rewritten = co_await editBlocks(page, edits, tr("Replace"));
        if (!self)
            co_return count;
        if (rewritten)
            count += found;
        else
            failures.append({page, editMessage().value_or(tr("The page couldn't be rewritten."))});
    }
    if (!failures.isEmpty()) {
        QStringList numbers;
        for (const Failure& f : std::as_const(failures))
            numbers << QString::number(f.page + 1);
        const QString reason = failures.front().reason;
        setEditMessage(failures.size() == 1
                           ? tr("Page %1 wasn't changed. %2").arg(numbers.front(), reason)
                           : tr("Pages %1 weren't changed. %2")
                                 .arg(numbers.join(QStringLiteral(", ")), reason));
    }
    co_return count;
}

QCoro::Task<> DocState::deleteBlocks(TextBlock anchor, QList<TextBlock> blocks)
{
    // Block ids count a page's lines, so a block of another page may carry the id of a different
    // paragraph on the anchor's page: each page's blocks go to that page's rewrite, and the
    // rewrites make one step.
    std::map<int, QList<BlockEdit>> byPage;
    byPage[anchor.page];
    for (const TextBlock& block : std::as_const(blocks)) {
        BlockEdit edit;
        edit.id = block.id;
        byPage[block.page] << edit;
    }
    co_await editBlocksOfPages(std::move(byPage), tr("Delete Text"));
}

} // namespace parvel
