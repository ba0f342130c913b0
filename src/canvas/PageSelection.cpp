/*
 * Answers each query by walking the stored parts in order, with nothing cached.
 */
#include "canvas/PageSelection.h"

namespace parvel {

QList<int> PageSelection::pages() const
{
    QList<int> out;
    for (const PagePart& p : m_parts)
        out.append(p.page);
    return out;
}

QString PageSelection::string() const
{
    QStringList texts;
    // Parts without text are skipped, so they add no blank line.
    for (const PagePart& p : m_parts)
        if (!p.text.isEmpty())
            texts.append(p.text);
    return texts.join(QLatin1Char('\n'));
}

QList<QRectF> PageSelection::lineRects(int page) const
{
    // The first part for the page wins; further parts for it would be ignored.
    for (const PagePart& p : m_parts)
        if (p.page == page)
            return p.lineRects;
    return {};
}

QRectF PageSelection::bounds(int page) const
{
    QRectF out;
    for (const QRectF& r : lineRects(page))
        out = out.isNull() ? r : out.united(r);
    return out;
}

} // namespace parvel
