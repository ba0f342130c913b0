#pragma once

#include "ai/AIAction.h"
#include "pdf/Document.h"
#include "pdf/Page.h"
#include "textengine/TextEngineTypes.h"

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>

#include <optional>

namespace parvel {

class DocState;

// The assistant's annotations: marks over a block's text, free shapes, removing marks, links,
// and the style change of a restyled block. Each drawing operation answers its change-log line,
// or none when it placed nothing. Every annotation goes through the state's own operations, so
// each is an undo step of the answer's group. Main thread only.

// A colour by name; unknown names (and "red") give the assistant's red.
QColor aiColor(const std::optional<QString>& name);

// Where a block's text, or the part of it that `find` names, lies on its page.
struct LocatedItem {
    pdf::Page page;
    int pageIndex = 0;
    QList<QRectF> rects; // one per line, page space
};
std::optional<LocatedItem> locateOutlineItem(const DocState& state,
                                             const std::optional<QString>& id,
                                             const std::optional<QString>& find,
                                             const QList<TextBlock>& blocks);
// The same in a document; reads the page's text, so any thread may ask (the window's thread
// should not: a page may take long to decode).
std::optional<LocatedItem> locateOutlineItem(const pdf::Document& pdf,
                                             const std::optional<QString>& id,
                                             const std::optional<QString>& find,
                                             const QList<TextBlock>& blocks);
// The smallest rectangle holding all of them; a null rectangle for none.
QRectF unionOfLineRects(const QList<QRectF>& rects);

std::optional<QString> drawAIMark(DocState& state, const AIAction& action,
                                  const QList<TextBlock>& blocks);
// The same where the item was located beforehand.
std::optional<QString> drawAIMark(DocState& state, const AIAction& action,
                                  const std::optional<LocatedItem>& item);
std::optional<QString> drawAIShape(DocState& state, const AIAction& action);
// Answers how many annotations it removed.
int removeAIMarks(DocState& state, const AIAction& action);
std::optional<QString> addAILink(DocState& state, const AIAction& action,
                                 const QList<TextBlock>& blocks);
std::optional<QString> addAILink(DocState& state, const AIAction& action,
                                 const std::optional<LocatedItem>& item);
// The style change of a "styleText" action; none when it changes nothing.
std::optional<BlockStyle> makeAITextStyle(const AIAction& action);

// Whether a page coordinate or size is one a page can have; anything further out is refused
// before it reaches the document.
bool plausiblePagePoints(double value);

} // namespace parvel
