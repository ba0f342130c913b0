#pragma once

#include "textengine/TextEngineTypes.h"

#include <QCoreApplication>
#include <QDate>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <QCoroTask>

#include <array>
#include <optional>
#include <utility>

namespace parvel {

class DocState;

// What the header and footer sheet adds: the text of its six positions (top left, centre,
// right, then bottom left, centre, right), the type size, and the Bates numbering.
struct HeaderFooterFields {
    std::array<QString, 6> texts{{{}, {}, {}, {}, QStringLiteral("{page} / {pages}"), {}}};
    double size = 9;
    bool skipFirst = false;
    bool bates = false;
    QString batesPrefix = QStringLiteral("ABC");
    qint64 batesStart = 1;
    int batesDigits = 6;
    int batesSlot = 5;

    bool operator==(const HeaderFooterFields&) const = default;
};

// The finished lines of each page, for one document: its page count, its title and today's date
// fill the placeholders.
class HeaderFooterText {
public:
    HeaderFooterText(HeaderFooterFields fields, int pageCount, QString title, QString date)
        : m_fields(std::move(fields)), m_pageCount(pageCount), m_title(std::move(title)),
          m_date(std::move(date))
    {
    }
    // The texts a document gives: its page count, its file's name without the extension
    // (empty for a document never saved) and today's date in the locale's medium style.
    static HeaderFooterText of(const HeaderFooterFields& fields, const DocState& state);

    const HeaderFooterFields& fields() const { return m_fields; }

    // One position's text with "{page}", "{pages}", "{date}" and "{title}" filled in.
    QString expand(const QString& text, int pageIndex) const;
    QString batesText(int pageIndex) const;
    // The line of one position on one page; nothing when it is empty.
    std::optional<QString> slotText(int slot, int pageIndex) const;
    // The page's lines in position order, as (position, text).
    QList<std::pair<int, QString>> pageTexts(int pageIndex) const;
    // The first page's lines joined by " · ".
    QString preview() const;
    // Whether the run would add anything: Bates numbers, or a position that isn't blank.
    bool canApply() const;

private:
    HeaderFooterFields m_fields;
    int m_pageCount = 0;
    QString m_title;
    QString m_date;
};

// Where one line goes on a page: the text's box in page space, turned with the page so that it
// reads upright in the margins the person sees. `width` is the line's measured width.
struct HeaderFooterPlace {
    double x = 0, top = 0, angle = 0;
};
HeaderFooterPlace placeHeaderFooterLine(int slot, double width, double size, const QRectF& cropBox,
                                        int rotation);

// The width of a line in the sans family at `size`: its widest line when it holds line breaks.
double headerFooterTextWidth(const QString& text, double size);

// The engine's new text for one line of a page.
NewText headerFooterNewText(int slot, const QString& text, double size, const QRectF& cropBox,
                            int rotation);

// Adds the lines to every page as page text, one undo step "Header & Footer". The document takes
// no other edit meanwhile. Nothing is done (and no step made) when no page gets a line.
QCoro::Task<> addHeaderFooter(QPointer<DocState> state, HeaderFooterFields fields);

// Untranslated names of the six positions, in order.
inline constexpr std::array<const char*, 6> kHeaderFooterNames = {
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Top left"),
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Top centre"),
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Top right"),
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Bottom left"),
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Bottom centre"),
    QT_TRANSLATE_NOOP("HeaderFooterSheet", "Bottom right"),
};

} // namespace parvel
