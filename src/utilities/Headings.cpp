#include "utilities/Headings.h"

#include "document/DocState.h"

#include <QCoreApplication>

#include <algorithm>

namespace parvel {

namespace {

// Only the first pages are read: a long document would keep the engine busy for minutes.
constexpr int kMaxPages = 300;

QString tr(const char* text)
{
    return QCoreApplication::translate("Headings", text);
}

} // namespace

QStringList headingTitles(const QList<TextBlock>& blocks)
{
    if (blocks.isEmpty())
        return {};
    // The body size: the middle of the sorted sizes, the upper one of the two for an even count.
    QList<double> sizes;
    for (const TextBlock& block : blocks)
        sizes << block.size;
    std::sort(sizes.begin(), sizes.end());
    const double body = sizes[sizes.size() / 2];

    QStringList titles;
    for (const TextBlock& block : blocks) {
        QString title = block.text.trimmed();
        title.replace(QLatin1Char('\n'), QLatin1Char(' '));
        const qsizetype length = title.size();
        if (length < 2 || length > 100)
            continue;
        if (!(block.height < 2.5 * block.lineHeight))
            continue;
        const bool bigger = block.size >= 1.25 * body;
        const bool boldAndBigger = block.bold && block.size >= 1.02 * body && length <= 69;
        if (bigger || boldAndBigger)
            titles << title;
    }
    return titles;
}

QCoro::Task<> bookmarksFromHeadings(QPointer<DocState> state)
{
    if (!state)
        co_return;
    const int pages = std::min(state->pageCount(), kMaxPages);
    int made = 0;
    for (int page = 0; page < pages; ++page) {
        QList<TextBlock> blocks;
        try {
            QCoro::Task<QList<TextBlock>> reading =
                TextEngine::shared().blocks(state->engineSource(), page);
            blocks = co_await reading;
        } catch (const std::exception&) {
            if (!state)
                co_return;
            continue; // a page whose text can't be read adds nothing
        }
        if (!state)
            co_return;
        for (const QString& title : headingTitles(blocks)) {
            state->addBookmark(title, page);
            ++made;
        }
    }
    state->setEditMessage(made > 0
                              ? tr("%1 bookmarks made from the headings (Outline tab).").arg(made)
                              : tr("No headings found (titles bigger or bolder than the text)."));
    if (state->sidebar() != SidebarTab::outline)
        state->setSidebar(SidebarTab::outline);
    state->setShowSidebar(true);
}

} // namespace parvel
