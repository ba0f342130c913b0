#include "utilities/HeaderFooter.h"

#include "document/DocState.h"
#include "document/EditsHold.h"
#include "document/SearchText.h"
#include "document/UndoManager.h"
#include "pdf/Base14Metrics.h"
#include "pdf/Error.h"
#include "platform/LocaleDates.h"

#include <QCoroTimer>
#include <QFileInfo>

#include <algorithm>
#include <chrono>

namespace parvel {

namespace {

// The header's top edge below the page's top, the footer's above its foot (after 1.2 sizes),
// and how far in from the sides the left and right lines stay.
constexpr double kRowInset = 18;
constexpr double kSideInset = 30;
// Room around the measured width: the line's allowance, and the box handed to the engine.
constexpr double kAllowance = 6;
constexpr double kBoxRoom = 10;

} // namespace

HeaderFooterText HeaderFooterText::of(const HeaderFooterFields& fields, const DocState& state)
{
    QString title;
    if (const std::optional<QUrl>& url = state.fileURL())
        title = QFileInfo(url->path()).completeBaseName();
    return HeaderFooterText(fields, state.pageCount(), title,
                            mediumDateString(QDate::currentDate()));
}

QString HeaderFooterText::expand(const QString& text, int pageIndex) const
{
    QString out = text;
    out.replace(QStringLiteral("{page}"), QString::number(pageIndex + 1));
    out.replace(QStringLiteral("{pages}"), QString::number(m_pageCount));
    out.replace(QStringLiteral("{date}"), m_date);
    out.replace(QStringLiteral("{title}"), m_title);
    return out;
}

QString HeaderFooterText::batesText(int pageIndex) const
{
    const qint64 n = std::max<qint64>(0, m_fields.batesStart + pageIndex);
    const QString digits = QString::number(n);
    const qsizetype padding = std::max<qsizetype>(0, m_fields.batesDigits - digits.size());
    return m_fields.batesPrefix + QString(padding, QLatin1Char('0')) + digits;
}

std::optional<QString> HeaderFooterText::slotText(int slot, int pageIndex) const
{
    if (slot < 0 || slot >= int(m_fields.texts.size()))
        return std::nullopt;
    QString text;
    if (!(m_fields.skipFirst && pageIndex == 0))
        text = trimSpacesAndTabs(expand(m_fields.texts[size_t(slot)], pageIndex));
    if (m_fields.bates && slot == m_fields.batesSlot)
        text = text.isEmpty() ? batesText(pageIndex)
                              : text + QStringLiteral("   ") + batesText(pageIndex);
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QList<std::pair<int, QString>> HeaderFooterText::pageTexts(int pageIndex) const
{
    QList<std::pair<int, QString>> lines;
    for (int slot = 0; slot < int(m_fields.texts.size()); ++slot)
        if (std::optional<QString> text = slotText(slot, pageIndex))
            lines.append(std::pair{slot, *text});
    return lines;
}

QString HeaderFooterText::preview() const
{
    QStringList texts;
    for (const auto& [slot, text] : pageTexts(0))
        texts << text;
    return texts.join(QStringLiteral(" · "));
}

bool HeaderFooterText::canApply() const
{
    if (m_fields.bates)
        return true;
    return std::any_of(m_fields.texts.begin(), m_fields.texts.end(),
                       [](const QString& s) { return !trimSpacesAndTabs(s).isEmpty(); });
}

HeaderFooterPlace placeHeaderFooterLine(int slot, double width, double size, const QRectF& cropBox,
                                        int rotation)
{
    const int turn = ((rotation % 360) + 360) % 360 / 90;
    // The page as the person sees it: turned a quarter, its width and height trade places.
    const double W = turn % 2 ? cropBox.height() : cropBox.width();
    const double H = turn % 2 ? cropBox.width() : cropBox.height();
    double u = kSideInset;
    if (slot % 3 == 1)
        u = (W - (width + kAllowance)) * 0.5;
    else if (slot % 3 == 2)
        u = W - kSideInset - (width + kAllowance);
    const double v = slot <= 2 ? H - kRowInset : size * 1.2 + kRowInset;

    // From the seen page (origin at its lower left, y up) to page space: the crop box's own
    // corner first, then the page's turn (clockwise as shown, so counter-clockwise here).
    const double cx = cropBox.left(), cy = cropBox.top();
    const double cw = cropBox.width(), ch = cropBox.height();
    switch (turn) {
    case 1:
        return {cx + cw - v, cy + u, 90};
    case 2:
        return {cx + cw - u, cy + ch - v, 180};
    case 3:
        return {cx + v, cy + ch - u, 270};
    default:
        return {cx + u, cy + v, 0};
    }
}

double headerFooterTextWidth(const QString& text, double size)
{
    const std::vector<double> widths =
        pdf::base14Widths(QStringLiteral("Helvetica"), text.split(QLatin1Char('\n')), size);
    return widths.empty() ? 0.0 : *std::max_element(widths.begin(), widths.end());
}

NewText headerFooterNewText(int slot, const QString& text, double size, const QRectF& cropBox,
                            int rotation)
{
    const double width = headerFooterTextWidth(text, size);
    const HeaderFooterPlace place = placeHeaderFooterLine(slot, width, size, cropBox, rotation);
    NewText line;
    line.x = place.x;
    line.top = place.top;
    line.angle = place.angle;
    line.width = width + kBoxRoom;
    line.text = text;
    line.size = size;
    line.color = {0, 0, 0};
    line.family = QStringLiteral("sans");
    line.bold = false;
    line.italic = false;
    line.align = QStringLiteral("left");
    return line;
}

QCoro::Task<> addHeaderFooter(QPointer<DocState> state, HeaderFooterFields fields)
{
    using namespace std::chrono_literals;
    // Another run of several steps, or an engine edit of the person's, finishes first: its steps
    // stay outside this one.
    while (state && (state->editsHeld() || state->engineEditing())) {
        QCoro::Task<> pause = QCoro::sleepFor(30ms);
        co_await pause;
    }
    if (!state)
        co_return;

    // The pages don't change from here on, so every line is worked out before the first is
    // added.
    const HeaderFooterText texts = HeaderFooterText::of(fields, *state);
    const int pageCount = state->pageCount();
    QList<std::pair<int, NewText>> lines;
    for (int i = 0; i < pageCount; ++i) {
        QRectF crop;
        int rotation = 0;
        try {
            const pdf::Page page = state->pdf().page(i);
            if (page.isNull())
                continue;
            crop = page.cropBox();
            rotation = page.rotation();
        } catch (const pdf::Error&) {
            continue; // a page that can't be read gets nothing
        }
        for (const auto& [slot, text] : texts.pageTexts(i))
            lines.append(
                std::pair{i, headerFooterNewText(slot, text, fields.size, crop, rotation)});
    }
    if (lines.isEmpty())
        co_return;

    EditsHold hold(state.data());
    UndoManager::Join join = UndoManager::join(
        state->undo(), QCoreApplication::translate("HeaderFooterSheet", "Header & Footer"));
    const QString addText = QCoreApplication::translate("HeaderFooterSheet", "Add Text");
    for (const auto& [page, line] : std::as_const(lines)) {
        // One after another: each addition rewrites the page the next one starts from. A
        // failure is reported by the addition itself and the run goes on.
        QCoro::Task<> adding = state->addNewText(line, page, addText);
        co_await adding;
        if (!state)
            co_return;
    }
    join.end();
}

} // namespace parvel
