/*
 * Keeps one process-wide table of view makers, keyed by window part, which install() fills and
 * make() calls to build a view.
 */
#include "window/WindowParts.h"

#include <QHash>

namespace parvel {
namespace {

QHash<int, WindowParts::Maker>& makers()
{
    static QHash<int, WindowParts::Maker> all;
    return all;
}

} // namespace

void WindowParts::install(WindowPart part, Maker maker)
{
    // An empty maker is not stored, since make() calls what it finds and calling an empty
    // std::function throws.
    if (maker)
        makers().insert(int(part), std::move(maker));
    else
        uninstall(part);
}

void WindowParts::uninstall(WindowPart part)
{
    makers().remove(int(part));
}

bool WindowParts::has(WindowPart part)
{
    return makers().contains(int(part));
}

WindowParts::Maker WindowParts::maker(WindowPart part)
{
    return makers().value(int(part));
}

QWidget* WindowParts::make(WindowPart part, DocState& state, const QString& name, QWidget* parent)
{
    const auto it = makers().constFind(int(part));
    return it == makers().constEnd() ? nullptr : (*it)(state, name, parent);
}

} // namespace parvel
