#pragma once

#include "pdf/Page.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

namespace parvel::pdf {

class Document;

// A place in a document: a page and a point on it in PDF user space (the top-left corner of
// the view). The page is null when the destination leads outside the document.
struct Destination {
    Page page;
    QPointF point;

    // The page's index in its document, -1 when it is not in the page tree (deleted).
    int pageIndex() const { return page.isNull() ? -1 : page.index(); }
    bool operator==(const Destination&) const = default;
};

// One item of a document's outline (bookmarks). The root has no label; its children are the
// top-level bookmarks. An item removed from its parent keeps its label, destination and
// children, and can be inserted again (also under another parent). Copies of an OutlineItem
// refer to the same item.
class OutlineItem {
public:
    OutlineItem() = default;

    bool isNull() const { return !m_doc; }
    explicit operator bool() const { return m_doc != nullptr; }
    bool operator==(const OutlineItem& other) const { return m_doc == other.m_doc && m_num == other.m_num; }

    Document document() const;

    // None when the item has no label at all, which differs from an empty one.
    std::optional<QString> label() const;
    void setLabel(const std::optional<QString>& label);

    // Named destinations and go-to actions are resolved. None when the item leads nowhere or
    // outside the document.
    std::optional<Destination> destination() const;
    // Writes an explicit destination (the page must belong to this document); none removes it.
    void setDestination(const std::optional<Destination>& destination);

    OutlineItem parent() const; // null for the root and for an item out of the tree
    int index() const;          // position among the parent's children, -1 without a parent
    int childCount() const;
    OutlineItem child(int index) const;
    QList<OutlineItem> children() const;

    // Inserts a parentless item of the same document (with its children) at `index`
    // (childCount() appends).
    void insertChild(int index, const OutlineItem& item);
    // Takes the item out of its parent; it keeps its children.
    void removeFromParent();

    // For the other files of this layer.
    OutlineItem(std::shared_ptr<detail::DocumentData> doc, int num) : m_doc(std::move(doc)), m_num(num) {}
    int objectNumber() const { return m_num; }

private:
    std::shared_ptr<detail::DocumentData> m_doc;
    int m_num = 0;
};

} // namespace parvel::pdf
