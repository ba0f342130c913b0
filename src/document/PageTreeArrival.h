#pragma once

#include <QObject>

#include "pdf/Document.h"

namespace parvel {

class DocState;

// A document that opened on its first page alone has the rest of its page tree read on a worker
// (pdf::Document::readPageTreeAside): the window shows the first page meanwhile, counting it
// alone, and the pages and their sizes come in one step afterwards. Lives as a child of the
// document's state until they have come; going first stops the read.
class PageTreeArrival : public QObject {
    Q_OBJECT
public:
    // Has the other pages of `state`'s document, counted as its first page alone meanwhile,
    // counted and laid out once its tree has been read (at once when that read has ended).
    static void startFor(DocState& state);
    // The arrival still on its way for `state`, or null once the pages are all known.
    static PageTreeArrival* of(const DocState& state);

    ~PageTreeArrival() override;

signals:
    // The state counts every page and its view shows them all.
    void arrived();

private:
    explicit PageTreeArrival(DocState& state);

    pdf::Document m_document;
};

} // namespace parvel
