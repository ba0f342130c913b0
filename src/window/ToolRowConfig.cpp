/*
 * Turns the stored tool row, one comma-joined string, into a list of item ids and back, and tells
 * how an id reads, which symbol it has and what a quick button does. Lookups of title and symbol
 * try the separator first, then the tools, then the quick buttons, and end in a fallback, so
 * unknown ids can still be shown. Saving posts a notification on which open rows can load again.
 * Quick buttons act on the given DocState or go to one opener shared by the whole process.
 */
#include "window/ToolRowConfig.h"

#include "document/DocState.h"
#include "document/Mark.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>

namespace parvel {
namespace {

// Held inside a function so that it exists from the first call, even one made while other statics
// are still being set up. The reference lets setToolOpener() assign through it.
ToolRowConfig::ToolOpener& opener()
{
    static ToolRowConfig::ToolOpener open;
    return open;
}

// ToolRowConfig is no QObject and so has no tr() of its own; the context string is the one its
// translations are looked up under.
QString tr(const char* text)
{
    return QCoreApplication::translate("ToolRowConfig", text);
}

} // namespace

QStringList ToolRowConfig::defaultRow()
{
    return {"select", "hand",  "|",    "editText", "|",    "highlight", "underline",
            "strike", "|",     "note", "text",     "ink",  "|",         "rect",
            "oval",   "arrow", "|",    "sign",     "stamp"};
}

QStringList ToolRowConfig::load(const Settings& settings)
{
    const QString stored = settingString(settings, SettingKeys::toolRow);
    // Splitting "" without SkipEmptyParts would give one empty id, and the default row would not
    // be chosen. "hand,,ink" loads as two items.
    const QStringList items = stored.split(QLatin1Char(','), Qt::SkipEmptyParts);
    return items.isEmpty() ? defaultRow() : items;
}

void ToolRowConfig::save(Settings& settings, const QStringList& items)
{
    // Ids are joined without escaping, so an id must not contain a comma. The post comes after the
    // write, so that a listener that loads the row gets the new one.
    setSetting(settings, SettingKeys::toolRow, items.join(QLatin1Char(',')));
    NotificationCenter::shared().post(changedNotification);
}

const QList<ToolRowConfig::Quick>& ToolRowConfig::quickButtons()
{
    // The titles are translated once, on the first call, so a translator has to be installed
    // before it.
    static const QList<Quick> all = {
        {"q:compress-pdf", tr("Compress"), "arrow.down.right.and.arrow.up.left",
         tr("Make this PDF smaller")},
        {"q:ocr-pdf", tr("OCR"), "text.viewfinder",
         tr("Make the text of a scan searchable and selectable")},
        {"q:translate", tr("Translate"), "translate",
         tr("A copy of this PDF in another language, same layout")},
        {"q:protect-pdf", tr("Protect"), "lock", tr("Add a password")},
        {"q:pdf-to-word", tr("To Word"), "doc.richtext", tr("Turn this PDF into a Word document")},
        {"q:pdf-to-excel", tr("To Excel"), "tablecells", tr("Extract the tables to Excel")},
        {"q:watermark-pdf", tr("Watermark"), "drop", tr("Add a watermark on every page")},
        {"q:add-page-numbers", tr("Page numbers"), "number", tr("Number the pages")},
        {"q:scan", tr("Looks scanned"), "scanner", tr("Make it look like a scanned paper copy")},
        {"q:requestSign", tr("Ask to sign"), "person.2.badge.plus",
         tr("Send it to others to sign")},
        {"q:tools", tr("All tools"), "wand.and.stars", tr("Every PDF tool")},
    };
    return all;
}

// The pointer leads into the static list, which is not changed after it is built: callers may keep
// it but must not delete it.
const ToolRowConfig::Quick* ToolRowConfig::quick(const QString& id)
{
    for (const Quick& q : quickButtons()) {
        if (q.id == id)
            return &q;
    }
    return nullptr;
}

QString ToolRowConfig::title(const QString& id)
{
    if (id == QLatin1String("|"))
        return tr("Separator");
    if (const std::optional<Mark> mark = markFromRaw(id))
        return label(*mark);
    if (const Quick* button = quick(id))
        return button->title;
    return id;
}

QString ToolRowConfig::symbol(const QString& id)
{
    if (id == QLatin1String("|"))
        return QStringLiteral("minus");
    if (const std::optional<Mark> mark = markFromRaw(id))
        return icon(*mark);
    if (const Quick* button = quick(id))
        return button->symbol;
    return QStringLiteral("questionmark");
}

void ToolRowConfig::runQuick(const QString& id, DocState& state)
{
    if (id == QLatin1String("q:translate")) {
        if (!state.showTranslate())
            state.setShowTranslate(true);
    } else if (id == QLatin1String("q:scan")) {
        if (!state.showScan())
            state.setShowScan(true);
    } else if (id == QLatin1String("q:requestSign")) {
        if (!state.showRequestSign())
            state.setShowRequestSign(true);
    } else if (id == QLatin1String("q:tools")) {
        if (state.mode() != DocState::Mode::tools)
            state.setMode(DocState::Mode::tools);
    } else if (opener()) {
        // The first two characters are cut without a check, so the id has to start with "q:";
        // "q:compress-pdf" arrives as "compress-pdf".
        opener()(id.mid(2), state);
    }
}

void ToolRowConfig::setToolOpener(ToolOpener open)
{
    opener() = std::move(open);
}

bool ToolRowConfig::hasToolOpener()
{
    return bool(opener());
}

} // namespace parvel
