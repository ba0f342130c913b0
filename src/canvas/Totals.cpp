#include "canvas/Totals.h"

#include "canvas/ActionPill.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"

#include <QCoroTimer>

#include <unicode/regex.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace parvel {

namespace {

// An amount and nothing else: a few signs before it (a currency), the number (digits with
// group and decimal separators, a leading minus), a few signs after it.
constexpr char16_t kAmountPattern[] =
    uR"(^([^\d\s-]{0,3}\s?)(-?\d[\d .,'\u00a0\u202f]*\d|-?\d)(\s?[^\d\s]{0,3})$)";

// Numbers are written exactly only while a double holds every unit: beyond this no pill.
constexpr double kLargestAmount = 9e15;

// Aligned blocks: edges within this many points.
constexpr double kAlignment = 3;
// The total found again after the rewrite: within this many points of where it was.
constexpr double kSamePlace = 4;

QString fromIcu(const icu::UnicodeString& s)
{
    return QString::fromUtf16(s.getBuffer(), s.length());
}

// The three captures of the pattern, or nothing when the text isn't one amount.
std::optional<std::array<QString, 3>> amountParts(const QString& text)
{
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError parse;
        std::unique_ptr<icu::RegexPattern> p(
            icu::RegexPattern::compile(icu::UnicodeString(kAmountPattern), 0, parse, status));
        return U_SUCCESS(status) ? std::move(p) : nullptr;
    }();
    if (!pattern)
        return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString input(reinterpret_cast<const UChar*>(text.utf16()),
                                   int32_t(text.size()));
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher || !matcher->find(status) || U_FAILURE(status))
        return std::nullopt;
    std::array<QString, 3> parts;
    for (int i = 0; i < 3; ++i) {
        parts[size_t(i)] = fromIcu(matcher->group(i + 1, status));
        if (U_FAILURE(status))
            return std::nullopt;
    }
    return parts;
}

// The standard reading of a decimal number: ASCII digits, one optional leading minus and at
// most one full stop; anything else reads as nothing.
std::optional<double> decimalValue(const QString& text)
{
    if (text.isEmpty())
        return std::nullopt;
    for (QChar c : text)
        if (!((c >= u'0' && c <= u'9') || c == u'.' || c == u'-'))
            return std::nullopt;
    const QByteArray latin = text.toLatin1();
    char* end = nullptr;
    const double value = std::strtod(latin.constData(), &end);
    if (end != latin.constData() + latin.size() || latin.front() == '.' || latin.back() == '.' ||
        latin.front() == '+')
        return std::nullopt;
    return value;
}

QString withGroups(const QString& digits, std::optional<QChar> group)
{
    if (!group)
        return digits;
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += *group;
        out += digits[i];
    }
    return out;
}

} // namespace

std::optional<Amount> Amount::parse(const QString& text)
{
    const std::optional<std::array<QString, 3>> parts = amountParts(text.trimmed());
    if (!parts)
        return std::nullopt;
    Amount amount;
    amount.prefix = (*parts)[0];
    const QString& number = (*parts)[1];
    amount.suffix = (*parts)[2];

    // The last full stop or comma separates the decimals when one or two digits follow it;
    // three or more make it a group separator.
    const qsizetype last = std::max(number.lastIndexOf(u'.'), number.lastIndexOf(u','));
    if (last >= 0) {
        const QString after = number.mid(last + 1);
        const bool digitsOnly =
            std::all_of(after.begin(), after.end(), [](QChar c) { return c.isNumber(); });
        if ((after.size() == 1 || after.size() == 2) && digitsOnly) {
            amount.decimal = number[last];
            amount.decimals = int(after.size());
        }
    }
    for (QChar c : number) {
        if (!c.isNumber() && c != u'-' && c != amount.decimal) {
            amount.group = c;
            break;
        }
    }
    QString plain;
    for (QChar c : number) {
        if (c.isNumber() || c == u'-')
            plain += c;
        else if (c == amount.decimal)
            plain += u'.';
    }
    const std::optional<double> value = decimalValue(plain);
    if (!value)
        return std::nullopt;
    amount.value = *value;
    return amount;
}

std::optional<QString> Amount::format(double v) const
{
    const double a = std::abs(v);
    if (!std::isfinite(a) || a >= kLargestAmount)
        return std::nullopt;
    qint64 whole = 0;
    QString fraction;
    if (decimals == 0) {
        whole = std::llround(a);
    } else {
        const double lower = std::floor(a);
        const qint64 scale = qint64(std::pow(10, decimals));
        const qint64 f = std::llround((a - lower) * double(scale));
        // 9.999 with two decimals is 10.00, not 9.100.
        if (f >= scale)
            return format(std::copysign(lower + 1, v));
        whole = qint64(lower);
        if (decimal)
            fraction =
                *decimal + QString::asprintf(("%0" + std::to_string(decimals) + "lld").c_str(),
                                             static_cast<long long>(f));
    }
    return prefix + (v < 0 ? QStringLiteral("-") : QString()) +
           withGroups(QString::number(whole), group) + fraction + suffix;
}

std::optional<TotalOffer> totalOffer(const TextBlock& block, const QString& newText,
                                     const QList<TextBlock>& pageBlocks)
{
    const std::optional<Amount> newAmount = Amount::parse(newText);
    const std::optional<Amount> oldAmount = Amount::parse(block.text);
    if (!newAmount || !oldAmount)
        return std::nullopt;

    const double right = block.x + block.width;
    QList<TextBlock> column;
    for (const TextBlock& b : pageBlocks) {
        const bool aligned =
            std::abs(b.x + b.width - right) < kAlignment || std::abs(b.x - block.x) < kAlignment;
        if (aligned && Amount::parse(b.text))
            column << b;
    }
    std::stable_sort(column.begin(), column.end(),
                     [](const TextBlock& a, const TextBlock& b) { return a.top > b.top; });
    if (column.size() < 3)
        return std::nullopt;
    const TextBlock total = column.back();
    if (total.id == block.id || !(block.top > total.top))
        return std::nullopt;
    const std::optional<Amount> totalAmount = Amount::parse(total.text);
    if (!totalAmount)
        return std::nullopt;

    double sum = 0;
    for (qsizetype i = 0; i + 1 < column.size(); ++i)
        if (const std::optional<Amount> a = Amount::parse(column[i].text))
            sum += a->value;
    if (!(std::abs(sum - totalAmount->value) < 0.01))
        return std::nullopt; // it didn't add up before: not a total of these
    const double newTotal = newAmount->value + (sum - oldAmount->value);
    if (!(std::abs(newTotal - totalAmount->value) >= 0.005))
        return std::nullopt;
    const std::optional<QString> text = totalAmount->format(newTotal);
    if (!text)
        return std::nullopt;
    return TotalOffer{total, *text};
}

namespace {

QCoro::Task<> commitAndOffer(QPointer<CanvasView> canvas, TextBlock block, QString newText,
                             QList<TextBlock> pageBlocks)
{
    BlockEdit edit;
    edit.id = block.id;
    edit.text = newText;
    QCoro::Task<> editing = canvas->editBlocksOfPages({block}, {edit}, CanvasView::tr("Edit Text"));
    co_await editing;
    if (!canvas || !canvas->state())
        co_return;
    const std::optional<TotalOffer> offer = totalOffer(block, newText, pageBlocks);
    if (!offer || canvas->page(block.page).isNull())
        co_return;
    QPointer<DocState> state = canvas->state();
    const int page = block.page;
    PillAction action;
    action.title =
        CanvasView::tr("Update the total (%1 → %2)?").arg(offer->total.text, offer->text);
    action.symbol = QStringLiteral("sum");
    action.help = CanvasView::tr("The amounts above it add up to %1 now").arg(offer->text);
    action.stays = false;
    action.run = [state, page, total = offer->total, text = offer->text] {
        applyTotalUpdate(state, page, total, text); // not awaited: it finishes by itself
    };
    canvas->showPill({action}, page, CanvasView::blockFrame(offer->total));
}

} // namespace

void updateTotalOfBlock(CanvasView& canvas, const TextBlock& block, const QString& newText)
{
    DocState* state = canvas.state();
    if (!state)
        return;
    // The page's blocks as they are before the edit; the edit replaces the page.
    const QList<TextBlock> pageBlocks = state->textBlocks().value(block.page);
    commitAndOffer(&canvas, block, newText, pageBlocks);
}

QCoro::Task<> applyTotalUpdate(QPointer<DocState> state, int page, TextBlock total, QString text)
{
    using namespace std::chrono_literals;
    // The edit before replaced the page: its blocks are read again, and the total is found by
    // its text and place.
    for (int attempt = 0; attempt < 40 && state && !state->loadBlocks(page); ++attempt) {
        QCoro::Task<> pause = QCoro::sleepFor(50ms);
        co_await pause;
    }
    if (!state)
        co_return;
    const std::optional<QList<TextBlock>> blocks = state->loadBlocks(page);
    if (!blocks)
        co_return;
    const auto found = std::find_if(blocks->begin(), blocks->end(), [&](const TextBlock& b) {
        return b.text == total.text && std::abs(b.x - total.x) < kSamePlace &&
               std::abs(b.top - total.top) < kSamePlace;
    });
    if (found == blocks->end())
        co_return;
    BlockEdit edit;
    edit.id = found->id;
    edit.text = text;
    edit.keepLines = true;
    QCoro::Task<bool> editing = state->editBlocks(page, {edit}, DocState::tr("Update Total"));
    co_await editing;
}

} // namespace parvel
