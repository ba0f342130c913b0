#include "document/SensitiveData.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace parvel {

namespace {

QString digitsOf(const QString& text)
{
    QString digits;
    for (QChar c : text)
        if (c.isDigit())
            digits += c;
    return digits;
}

// The Luhn check that every payment card number passes and most digit runs don't.
bool luhn(const QString& digits)
{
    int sum = 0;
    bool twice = false;
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        int d = digits[i].digitValue();
        if (twice) {
            d *= 2;
            if (d > 9)
                d -= 9;
        }
        sum += d;
        twice = !twice;
    }
    return sum % 10 == 0;
}

// An IBAN's own check: the letters moved behind and turned into numbers leave 1 modulo 97.
bool ibanValid(const QString& text)
{
    QString compact;
    for (QChar c : text)
        if (!c.isSpace())
            compact += c.toUpper();
    if (compact.size() < 15 || compact.size() > 34)
        return false;
    const QString moved = compact.mid(4) + compact.left(4);
    int rest = 0;
    for (QChar c : moved) {
        int value = 0;
        if (c.isDigit())
            value = c.digitValue();
        else if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            value = c.unicode() - 'A' + 10;
        else
            return false;
        rest = (value >= 10 ? rest * 100 : rest * 10) + value;
        rest %= 97;
    }
    return rest == 1;
}

bool passes(const QString& id, const QString& match)
{
    const QString digits = digitsOf(match);
    if (id == QLatin1String("phone"))
        return digits.size() >= 7 && digits.size() <= 15;
    if (id == QLatin1String("card")) {
        if (match.front().isLetter())
            return ibanValid(match);
        return digits.size() >= 13 && digits.size() <= 19 && luhn(digits);
    }
    if (id == QLatin1String("id"))
        return digits.size() >= 6;
    return true;
}

} // namespace

const QList<SensitiveKind>& sensitiveKinds()
{
    static const QList<SensitiveKind> kinds = [] {
        const auto tr = [](const char* text) {
            return QCoreApplication::translate("SensitiveData", text);
        };
        return QList<SensitiveKind>{
            {QStringLiteral("email"), tr("Emails"),
             QStringLiteral(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})")},
            {QStringLiteral("phone"), tr("Phone numbers"),
             QStringLiteral(R"((?<![\w+])\+?\(?\d[\d ()./-]{5,}\d(?!\w))")},
            {QStringLiteral("card"), tr("Card and bank numbers"),
             QStringLiteral(
                 R"((?<!\w)(?:\d[ -]?){12,18}\d(?!\w)|(?-i:\b[A-Z]{2}\d{2}(?: ?[A-Z0-9]{4}){2,7}(?: ?[A-Z0-9]{1,3})?\b))")},
            {QStringLiteral("id"), tr("ID and tax numbers"),
             QStringLiteral(R"(\b\d{3}-\d{2}-\d{4}\b|\b[A-Z]{0,3}\d[\d.-]{5,14}[A-Z0-9]\b)")},
        };
    }();
    return kinds;
}

QList<std::pair<qsizetype, qsizetype>> sensitiveMatches(const QString& kindId, const QString& text)
{
    QList<std::pair<qsizetype, qsizetype>> out;
    for (const SensitiveKind& kind : sensitiveKinds()) {
        if (kind.id != kindId)
            continue;
        const QRegularExpression re(kind.pattern, QRegularExpression::CaseInsensitiveOption);
        for (auto it = re.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            if (m.capturedLength() > 0 && passes(kind.id, m.captured()))
                out.append({m.capturedStart(), m.capturedLength()});
        }
    }
    return out;
}

} // namespace parvel
