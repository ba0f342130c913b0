#pragma once

#include "textengine/TextEngineTypes.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <QCoroTask>

namespace parvel {

class DocState;

// The titles of a page's headings, in the engine's block order: short blocks of at most two
// lines whose type is clearly bigger than the page's body text, or a little bigger and bold.
QStringList headingTitles(const QList<TextBlock>& blocks);

// Builds the outline from the headings of the first 300 pages: one top-level bookmark per
// heading, at the top of its page, each its own undo step. Says on the message line how many
// were made, and opens the sidebar on its Outline tab.
QCoro::Task<> bookmarksFromHeadings(QPointer<DocState> state);

} // namespace parvel
