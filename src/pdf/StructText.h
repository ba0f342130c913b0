#pragma once

// The replacement texts of a tagged document's structure elements (/ActualText, /Alt, /E):
// what screen readers and text extraction read instead of the glyphs. Text that is removed from
// a page must leave them too, or the file keeps it.

#include "pdf/Document.h"

#include <QByteArray>

#include <vector>

namespace parvel::pdf {

// Replacement texts that a rewritten copy of a document no longer has on structure elements
// its source still shows them on: the structure-tree side of a page that comes in from the
// copy. Applied to the source when the page is swapped in; reverted when it is swapped out again.
class StructTextChange {
public:
    bool isEmpty() const { return m_entries.empty(); }

    // The replacement texts of `doc`'s structure elements that `rewritten`, a rewritten copy of
    // `doc`, dropped. Elements are matched through the two parent trees, so the copy's object
    // numbers need not be the same. Empty when either has no structure tree.
    static StructTextChange removedIn(const Document& doc, const Document& rewritten);

    // Removes the texts from `doc` (`remove`), or puts them back as they were.
    void apply(Document& doc, bool remove) const;

private:
    struct Entry {
        int num = 0;      // the structure element's object number in the source
        QByteArray key;   // ActualText, Alt or E
        QByteArray value; // the string it held
    };
    std::vector<Entry> m_entries;
};

} // namespace parvel::pdf
