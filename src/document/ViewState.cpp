/*
 * Turns the view state's enumerations into lists, stored strings and menu-ready titles, and
 * strings back into values. Four of them have a constant table with one row per case, and the
 * public functions are thin wrappers that pass their table to the shared templates. DocMode and
 * Look have neither strings nor titles here, so their lists are written out by hand.
 */
#include "document/ViewState.h"

#include <QCoreApplication>

namespace parvel {

namespace {

template <class E> struct Names {
    E value;
    const char* raw;
    const char* title; // nullptr: the case has no title
};

const Names<Toolset> kToolsets[] = {
    {Toolset::annotate, "annotate", nullptr},
    {Toolset::edit, "edit", nullptr},
    {Toolset::sign, "sign", nullptr},
};

const Names<FieldKind> kFieldKinds[] = {
    {FieldKind::text, "text", QT_TRANSLATE_NOOP("DocState", "Text field")},
    {FieldKind::checkbox, "checkbox", QT_TRANSLATE_NOOP("DocState", "Checkbox")},
    {FieldKind::choice, "choice", QT_TRANSLATE_NOOP("DocState", "Dropdown")},
    {FieldKind::signature, "signature", QT_TRANSLATE_NOOP("DocState", "Signature field")},
};

const Names<Layout> kLayouts[] = {
    {Layout::continuous, "continuous", QT_TRANSLATE_NOOP("DocState", "Scroll")},
    {Layout::single, "single", QT_TRANSLATE_NOOP("DocState", "Single page")},
    {Layout::twoUp, "twoUp", QT_TRANSLATE_NOOP("DocState", "Two pages")},
};

const Names<SidebarTab> kSidebarTabs[] = {
    {SidebarTab::pages, "pages", QT_TRANSLATE_NOOP("DocState", "Pages")},
    {SidebarTab::outline, "outline", QT_TRANSLATE_NOOP("DocState", "Outline")},
    {SidebarTab::search, "search", QT_TRANSLATE_NOOP("DocState", "Search")},
    {SidebarTab::notes, "notes", QT_TRANSLATE_NOOP("DocState", "Notes")},
};

// The list is built from the table on the first call, in row order, and the same object is
// returned from then on. The static belongs to the pair of E and N, so two tables of one
// enumeration with equal length would share the first one's list.
template <class E, size_t N> const QList<E>& listOf(const Names<E> (&names)[N])
{
    static const QList<E> list = [&] {
        QList<E> l;
        for (const auto& n : names)
            l << n.value;
        return l;
    }();
    return list;
}

template <class E, size_t N> const Names<E>& find(const Names<E> (&names)[N], E value)
{
    // The value itself is the index, with no search or bounds check: rows must follow the
    // enumerators' order without gaps. Layout::twoUp is 2 and so reads the third row, "twoUp".
    return names[static_cast<size_t>(value)];
}

template <class E, size_t N>
std::optional<E> fromRaw(const Names<E> (&names)[N], const QString& raw)
{
    for (const auto& n : names) {
        // The match is exact, case included: "twoUp" gives Layout::twoUp, while "twoup" or an
        // empty string gives nullopt.
        if (raw == QLatin1String(n.raw))
            return n.value;
    }
    return std::nullopt;
}

QString translated(const char* text)
{
    // The context must equal the one in the tables' QT_TRANSLATE_NOOP marks, which only mark the
    // text for extraction. The lookup happens here on each call, so a title follows the
    // translators installed at that moment.
    return QCoreApplication::translate("DocState", text);
}

} // namespace

const QList<DocMode>& allModes()
{
    // A new enumerator has to be added here too; nothing derives this list.
    static const QList<DocMode> list{DocMode::document, DocMode::pages, DocMode::tools};
    return list;
}

const QList<Look>& allLooks()
{
    static const QList<Look> list{Look::normal, Look::sepia, Look::night};
    return list;
}

const QList<Toolset>& allToolsets()
{
    return listOf(kToolsets);
}
const QList<FieldKind>& allFieldKinds()
{
    return listOf(kFieldKinds);
}
const QList<Layout>& allLayouts()
{
    return listOf(kLayouts);
}
const QList<SidebarTab>& allSidebarTabs()
{
    return listOf(kSidebarTabs);
}

QString rawValue(Toolset v)
{
    return QString::fromLatin1(find(kToolsets, v).raw);
}
QString rawValue(FieldKind v)
{
    return QString::fromLatin1(find(kFieldKinds, v).raw);
}
QString rawValue(Layout v)
{
    return QString::fromLatin1(find(kLayouts, v).raw);
}
QString rawValue(SidebarTab v)
{
    return QString::fromLatin1(find(kSidebarTabs, v).raw);
}

std::optional<Toolset> toolsetFromRaw(const QString& raw)
{
    return fromRaw(kToolsets, raw);
}
std::optional<FieldKind> fieldKindFromRaw(const QString& raw)
{
    return fromRaw(kFieldKinds, raw);
}
std::optional<Layout> layoutFromRaw(const QString& raw)
{
    return fromRaw(kLayouts, raw);
}
std::optional<SidebarTab> sidebarTabFromRaw(const QString& raw)
{
    return fromRaw(kSidebarTabs, raw);
}

QString title(FieldKind v)
{
    return translated(find(kFieldKinds, v).title);
}
QString title(Layout v)
{
    return translated(find(kLayouts, v).title);
}
QString title(SidebarTab v)
{
    return translated(find(kSidebarTabs, v).title);
}

} // namespace parvel
