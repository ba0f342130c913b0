/*
 * Turns a text selection into rectangles on one page, and plain text into contact links, a
 * shortened passage and a language code. The rectangles come from the selection or, failing that,
 * from an existing reading of the page, and the bounds are built on them. Contact matches from two
 * sources, a phone matcher and a regular expression, are brought to UTF-16 offsets, sorted, and
 * cleared of overlaps. Phone matching and language detection sit in loadable modules whose entry
 * points are kept in function-local statics, so a failed load is not retried.
 */
#include "canvas/SelectionGeometry.h"

#include "canvas/detect/DetectModules.h"
#include "pdf/TextPage.h"
#include "platform/Failure.h"
#include "platform/LoadableModule.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>

namespace parvel {

QList<QRectF> selectionLineRects(const PageSelection& selection, int pageIndex,
                                 const pdf::Page& page)
{
    QList<QRectF> out;
    for (const QRectF& r : selection.lineRects(pageIndex))
        if (!r.isNull() && !r.isEmpty())
            out << r;
    if (!out.isEmpty() || !page)
        return out;
    // Nothing usable was kept with the selection: take its characters from the page's reading,
    // when one is at hand (this runs on the window's thread, which never decodes a page).
    try {
        const pdf::TextPage text = pdf::TextPage::ifRead(page);
        for (const PageSelection::PagePart& part : selection.parts()) {
            if (part.page != pageIndex || part.to <= part.from)
                continue;
            for (const QRectF& r : text.lineRects(part.from, part.to))
                if (!r.isNull() && !r.isEmpty())
                    out << r;
        }
    } catch (const Failure&) {
        // Drops what earlier parts already gave, so a failed reading yields no rectangles rather
        // than some of them.
        return {};
    }
    return out;
}

QRectF selectionBounds(const PageSelection& selection, int pageIndex, const pdf::Page& page)
{
    const QList<QRectF> rects = selectionLineRects(selection, pageIndex, page);
    if (rects.isEmpty())
        return selection.bounds(pageIndex);
    QRectF out = rects.first();
    for (const QRectF& r : rects)
        out = out.united(r);
    return out;
}

namespace contacts {

std::optional<QUrl> phoneURL(const QString& printed)
{
    QString digits;
    int count = 0;
    for (const QChar c : printed) {
        if (c.isDigit()) {
            ++count;
            // digitValue() writes digits of other scripts as ASCII ones, which the URL needs.
            digits += QString::number(c.digitValue());
        } else if (c == u'+') {
            digits += c;
        }
    }
    // Plus signs don't count: "+49 30 1234" has eight digits and gives "tel:+49301234", while
    // "555-1234" has seven and gives none.
    if (count < minimumDigits)
        return std::nullopt;
    return QUrl(QStringLiteral("tel:") + digits);
}

namespace {

const QRegularExpression& emailPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"((?<![\w.%+\-@])[A-Za-z0-9_%+\-]+(?:\.[A-Za-z0-9_%+\-]+)*@)"
                       R"((?:[A-Za-z0-9](?:[A-Za-z0-9\-]{0,61}[A-Za-z0-9])?\.)+[A-Za-z]{2,63})"
                       R"((?![\w\-@]|\.[A-Za-z0-9]))"));
    return pattern;
}

} // namespace

bool isEmailAddress(const QString& text)
{
    const QRegularExpressionMatch m = emailPattern().match(text);
    // The pattern also finds addresses inside longer text, so the match must span all of it; even
    // a surrounding space fails.
    return m.hasMatch() && m.capturedStart() == 0 && m.capturedLength() == text.size();
}

QString defaultRegion()
{
    const QString name = QLocale::system().name(); // "de_DE", "C"
    const qsizetype cut = name.indexOf(u'_');
    // "de_DE" is cut at 2 and has the five characters needed, giving "DE"; "C" has no underscore
    // and falls through.
    if (cut > 0 && name.size() >= cut + 3)
        return name.mid(cut + 1, 2).toUpper();
    return QStringLiteral("US");
}

QList<ContactMatch> find(const QString& text, const QString& region)
{
    QList<ContactMatch> found;
    if (text.isEmpty())
        return found;
    const QByteArray utf8 = text.toUtf8();
    // The matcher counts bytes of UTF-8; the page's text counts UTF-16 units.
    const auto toIndex = [&utf8](int byteOffset) {
        // Decodes the text up to the offset and counts its units: after "é " the byte offset is 3
        // but the index is 2.
        return int(QString::fromUtf8(utf8.constData(), byteOffset).size());
    };
    // The phone number library is loaded the first time a text is searched; without its module
    // only addresses are found.
    static const auto findPhones = reinterpret_cast<ParvelFindPhonesFn>(
        loadModuleSymbol(QStringLiteral(PARVEL_PHONES_MODULE_NAME),
                         QStringLiteral(PARVEL_PHONES_MODULE_BUILT), "parvel_find_phones"));
    if (findPhones) {
        QList<std::pair<int, int>> spans; // start and length in bytes
        const QByteArray regionCode = region.toLatin1();
        // The callback captures nothing, so that it can pass as a plain function pointer; the list
        // reaches it through the context argument.
        findPhones(
            utf8.constData(), int(utf8.size()), regionCode.constData(),
            [](void* context, int byteStart, int byteLength) {
                static_cast<QList<std::pair<int, int>>*>(context)->append({byteStart, byteLength});
            },
            &spans);
        for (const auto& [start, length] : std::as_const(spans)) {
            // Checked before toIndex() reads that many bytes from the buffer. A span may end
            // exactly at the text's end.
            if (start < 0 || length <= 0 || start + length > utf8.size())
                continue;
            const int from = toIndex(start);
            const int to = toIndex(start + length);
            const std::optional<QUrl> url = phoneURL(text.mid(from, to - from));
            if (url)
                found.append(ContactMatch{from, to - from, *url, true});
        }
    }
    QRegularExpressionMatchIterator it = emailPattern().globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        found.append(ContactMatch{int(m.capturedStart()), int(m.capturedLength()),
                                  QUrl(QStringLiteral("mailto:") + m.captured()), false});
    }
    // Phones were appended first and the sort is stable, so at an equal start the phone wins: with
    // a phone at 0 to 10 and an address at 0 to 15, the address is dropped below.
    std::stable_sort(found.begin(), found.end(),
                     [](const ContactMatch& a, const ContactMatch& b) { return a.from < b.from; });
    // A number inside an address (or the other way round) counts once, as the earlier match.
    QList<ContactMatch> out;
    // Comparing with the last kept match is enough, as kept matches are in order and don't
    // overlap. Matches that merely touch both stay.
    for (const ContactMatch& m : std::as_const(found))
        if (out.isEmpty() || m.from >= out.last().from + out.last().length)
            out.append(m);
    return out;
}

} // namespace contacts

QString selectionPassage(const QString& text)
{
    // Trimmed before the cut, so leading blanks don't use up the limit.
    return text.trimmed().left(passageLimit);
}

std::optional<QString> passageLanguage(const QString& passage)
{
    const QByteArray utf8 = passage.toUtf8();
    if (utf8.isEmpty())
        return std::nullopt;
    // The language detector is loaded the first time a passage is read; without its module no
    // language is told.
    static const auto detect = reinterpret_cast<ParvelDetectLanguageFn>(
        loadModuleSymbol(QStringLiteral(PARVEL_LANGUAGE_MODULE_NAME),
                         QStringLiteral(PARVEL_LANGUAGE_MODULE_BUILT), "parvel_detect_language"));
    if (!detect)
        return std::nullopt;
    char code[32];
    // The buffer is uninitialised, so it is looked at only after the detector reports success. The
    // detector must end the code with a zero byte, which fromLatin1() relies on.
    if (!detect(utf8.constData(), int(utf8.size()), code, int(sizeof code)) || !*code)
        return std::nullopt;
    return QString::fromLatin1(code);
}

} // namespace parvel
