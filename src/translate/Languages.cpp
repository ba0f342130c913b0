/*
 * Keeps the table of languages, names them in the interface language, guesses the language of a
 * document and draws round flags. detectLanguage() joins the text of the first pages, and
 * detectLanguageOfText() has a passage of it recognised and turns the code into a table row
 * through Lang::find(). Flags go by the row's flag code, not its language id: flagImage() draws
 * one with the matching painter and keeps it, and paintRoundFlag() falls back to a plain disc. The
 * image cache is a plain static without a lock, so flags have to be drawn from one thread.
 */
#include "translate/Languages.h"

#include "canvas/SelectionGeometry.h"
#include "cloud/CloudEnvironment.h"
#include "pdf/Document.h"
#include "platform/Palette.h"

#include <QHash>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QtMath>

#include <unicode/uloc.h>

#include <cmath>

namespace parvel {

namespace {

// Limits for the detection, the last two in graphemes: 40 are too few for an answer, 41 are
// enough, and anything past 4000 is cut off.
constexpr int kPagesRead = 4;
constexpr int kLeastCharacters = 41;
constexpr int kMostCharacters = 4000;

} // namespace

// The order counts, as find() returns the first row that fits. The last column is a key of
// flagPainters() and can differ from the id: uk has the flag ua, en has gb. A new row needs a
// painter there to get more than the plain disc.
const QList<Lang>& Lang::all()
{
    static const QList<Lang> table = {
        {"en", "English", "English", "gb"},
        {"fr", "French", QStringLiteral("Français"), "fr"},
        {"es", "Spanish", QStringLiteral("Español"), "es"},
        {"de", "German", "Deutsch", "de"},
        {"it", "Italian", "Italiano", "it"},
        {"pt", "Portuguese", QStringLiteral("Português"), "pt"},
        {"nl", "Dutch", "Nederlands", "nl"},
        {"pl", "Polish", "Polski", "pl"},
        {"ro", "Romanian", QStringLiteral("Română"), "ro"},
        {"tr", "Turkish", QStringLiteral("Türkçe"), "tr"},
        {"ru", "Russian", QStringLiteral("Русский"), "ru"},
        {"uk", "Ukrainian", QStringLiteral("Українська"), "ua"},
        {"el", "Greek", QStringLiteral("Ελληνικά"), "gr"},
        {"vi", "Vietnamese", QStringLiteral("Tiếng Việt"), "vn"},
        {"zh-Hans", "Chinese (Simplified)", QStringLiteral("简体中文"), "cn"},
        {"ja", "Japanese", QStringLiteral("日本語"), "jp"},
        {"ko", "Korean", QStringLiteral("한국어"), "kr"},
    };
    return table;
}

// Takes an exact id, a longer code or a shorter one: pt-BR finds pt, and zh finds zh-Hans. The
// hyphen in the test keeps a three-letter code from matching a two-letter id it happens to begin
// with. Case counts. An empty code is a prefix of every id and gives the first row, English, so
// callers have to rule it out.
std::optional<Lang> Lang::find(const QString& code)
{
    for (const Lang& lang : all()) {
        if (lang.id == code || code.startsWith(lang.id + u'-') || lang.id.startsWith(code))
            return lang;
    }
    return std::nullopt;
}

QString Lang::localizedName(const Lang& lang)
{
    return localizedName(lang, QLocale().name());
}

// Asks ICU for the language's name in the interface language, taking English for an empty locale.
// Where ICU has no name, the English one from the table is used.
QString Lang::localizedName(const Lang& lang, const QString& interfaceLocale)
{
    const QByteArray display = (interfaceLocale.isEmpty() ? QStringLiteral("en") : interfaceLocale).toUtf8();
    const QByteArray code = lang.id.toUtf8();
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    // A name longer than the buffer comes back as a failure and so ends in the fallback. The
    // returned length is used below, so the text needs no terminator.
    const int32_t length = uloc_getDisplayLanguage(code.constData(), display.constData(), buffer,
                                                   int32_t(std::size(buffer)), &status);
    // Without a name of its own ICU falls back to the code itself, which is no name.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0)
        return lang.name;
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
    // Catches a code handed back as a name, either whole or as its two-letter part: zh for
    // zh-Hans.
    return name == lang.id || name == lang.id.left(2) ? lang.name : name;
}

// Must not cover a field that equality ignores, or equal languages could get different hashes.
size_t qHash(const Lang& lang, size_t seed)
{
    return qHashMulti(seed, lang.id, lang.name, lang.native, lang.flag);
}

// Many languages write language names in lower case: français becomes Français here, for places
// where the name stands alone.
QString capitalizedName(const Lang& lang)
{
    QString name = Lang::localizedName(lang);
    if (!name.isEmpty())
        name.replace(0, 1, name.left(1).toUpper());
    return name;
}

// Starts from the user's first preferred language, or English if that isn't in the table. If the
// document is already in that language, English is suggested instead, and French for an English
// document. A French document and fr-FR give English; an English one and en-US give French.
Lang suggestedTargetLanguage(const std::optional<QString>& pdfLanguage, const QStringList& preferred)
{
    Lang suggestion = Lang::english();
    if (!preferred.isEmpty()) {
        // Only the first two letters count, so fr-CA looks for fr and a zh code with any script
        // finds zh-Hans.
        if (const std::optional<Lang> found = Lang::find(preferred.front().left(2)))
            suggestion = *found;
    }
    // Taking the value of find() unchecked relies on French staying in the table.
    if (pdfLanguage && *pdfLanguage == suggestion.id)
        suggestion = *pdfLanguage == u"en" ? *Lang::find(QStringLiteral("fr")) : Lang::english();
    return suggestion;
}

Lang suggestedTargetLanguage(const std::optional<QString>& pdfLanguage)
{
    return suggestedTargetLanguage(pdfLanguage, cloudEnvironment().preferredLanguages());
}

// Counts characters as a reader sees them: an e followed by a combining accent is one. The finder
// starts at 0 and returns -1 past the end, so an empty text gives 0.
int graphemeCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

// Cuts only at grapheme boundaries, so no accent or joined emoji is split. A text with fewer
// graphemes comes back whole.
QString leftGraphemes(const QString& text, int count)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int n = 0; n < count; ++n) {
        const qsizetype next = finder.toNextBoundary();
        if (next == -1)
            break;
        end = next;
    }
    return text.left(end);
}

// Gives nothing for a text that is too short, a passage that isn't recognised, or a language
// outside the table. A detector that is passed in takes the place of passageLanguage().
std::optional<Lang> detectLanguageOfText(const QString& joined, const PassageDetector& detect)
{
    if (graphemeCount(joined) < kLeastCharacters)
        return std::nullopt;
    const QString passage = leftGraphemes(joined, kMostCharacters);
    const std::optional<QString> code = detect ? detect(passage) : passageLanguage(passage);
    // An empty code has to stop here, because find() would answer it with English.
    if (!code || code->isEmpty())
        return std::nullopt;
    return Lang::find(*code);
}

std::optional<Lang> detectLanguage(const pdf::Document& document, const PassageDetector& detect)
{
    if (!document)
        return std::nullopt;
    // Filled page by page outside the try block, so what was read before an exception is kept.
    QStringList texts;
    try {
        const int pages = std::min(document.pageCount(), kPagesRead);
        for (int i = 0; i < pages; ++i)
            texts.append(document.page(i).text());
    } catch (const std::exception&) {
        // A page that can't be read ends the reading there: the pages before it still count.
    }
    // The space keeps the last word of one page apart from the first of the next.
    return detectLanguageOfText(texts.join(u' '), detect);
}

// ---- flags

namespace {

using Painter = void (*)(QPainter&, const QRectF&);

// Splits the rectangle into equal bands, left to right if vertical, else top to bottom. Each is
// half a pixel too wide so that no seam shows between them: three colours on 72 pixels start at 0,
// 24 and 48 and are 24.5 wide. The next band covers the excess.
void bands(QPainter& p, const QRectF& r, std::initializer_list<QColor> colors, bool vertical)
{
    const int n = int(colors.size());
    int i = 0;
    for (const QColor& c : colors) {
        const QRectF band = vertical ? QRectF(r.x() + r.width() * i / n, r.y(), r.width() / n + 0.5, r.height())
                                     : QRectF(r.x(), r.y() + r.height() * i / n, r.width(), r.height() / n + 0.5);
        p.fillRect(band, c);
        ++i;
    }
}

// Ten points, 36 degrees apart, lie in turn on the outer radius and on 0.4 of it. The first is at
// -90 degrees, which is straight up because y grows downwards.
QPainterPath star(QPointF centre, qreal outer)
{
    QPainterPath path;
    for (int i = 0; i < 10; ++i) {
        const qreal radius = i % 2 ? outer * 0.4 : outer;
        const qreal angle = -M_PI / 2 + i * M_PI / 5;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

// Each painter fills the whole square and flagImage() cuts the disc out of it. Painters may leave
// their pen and brush set, since each image has a QPainter of its own. The lambdas capture
// nothing, which lets them convert to plain function pointers.
const QHash<QString, Painter>& flagPainters()
{
    static const QHash<QString, Painter> painters = {
        {"fr", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(0x00267F), Qt::white, QColor(0xE1000F)}, true); }},
        {"it", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(0x009246), Qt::white, QColor(0xCE2B37)}, true); }},
        {"ro", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(0x002B7F), QColor(0xFCD116), QColor(0xCE1126)}, true); }},
        {"de", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(Qt::black), QColor(0xDD0000), QColor(0xFFCE00)}, false); }},
        {"nl", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(0xAE1C28), Qt::white, QColor(0x21468B)}, false); }},
        {"ru", [](QPainter& p, const QRectF& r) { bands(p, r, {Qt::white, QColor(0x0039A6), QColor(0xD52B1E)}, false); }},
        {"pl", [](QPainter& p, const QRectF& r) { bands(p, r, {Qt::white, QColor(0xDC143C)}, false); }},
        {"ua", [](QPainter& p, const QRectF& r) { bands(p, r, {QColor(0x0057B7), QColor(0xFFD700)}, false); }},
        {"es", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0xAA151B));
             // The middle half: from 18 to 54 on a side of 72.
             p.fillRect(QRectF(r.x(), r.y() + r.height() / 4, r.width(), r.height() / 2), QColor(0xF1BF00));
         }},
        {"pt", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0xDA291C));
             p.fillRect(QRectF(r.x(), r.y(), r.width() * 0.4, r.height()), QColor(0x046A38));
             p.setBrush(QColor(0xFFE900));
             p.setPen(Qt::NoPen);
             // Centred on the line where the two colours meet, 28.8 pixels in on a side of 72.
             p.drawEllipse(QPointF(r.x() + r.width() * 0.4, r.center().y()), r.width() * 0.17, r.width() * 0.17);
         }},
        {"gb", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0x012169));
             // Later strokes cover earlier ones, so the order makes the picture: white diagonals,
             // thinner red ones on them, then the white cross over both and the red cross inside
             // it.
             p.setPen(QPen(Qt::white, r.width() * 0.2));
             p.drawLine(r.topLeft(), r.bottomRight());
             p.drawLine(r.topRight(), r.bottomLeft());
             p.setPen(QPen(QColor(0xC8102E), r.width() * 0.07));
             p.drawLine(r.topLeft(), r.bottomRight());
             p.drawLine(r.topRight(), r.bottomLeft());
             const qreal w = r.width();
             p.fillRect(QRectF(r.center().x() - w * 0.15, r.y(), w * 0.3, r.height()), Qt::white);
             p.fillRect(QRectF(r.x(), r.center().y() - w * 0.15, w, w * 0.3), Qt::white);
             p.fillRect(QRectF(r.center().x() - w * 0.09, r.y(), w * 0.18, r.height()), QColor(0xC8102E));
             p.fillRect(QRectF(r.x(), r.center().y() - w * 0.09, w, w * 0.18), QColor(0xC8102E));
         }},
        {"gr", [](QPainter& p, const QRectF& r) {
             for (int i = 0; i < 9; ++i)
                 p.fillRect(QRectF(r.x(), r.y() + r.height() * i / 9, r.width(), r.height() / 9 + 0.5),
                            i % 2 ? Qt::white : QColor(0x0D5EAF));
             // The corner square is five of the nine stripes high: 40 pixels of 72, with cross
             // arms 8 wide that start at 16.
             const qreal s = r.height() * 5 / 9;
             p.fillRect(QRectF(r.x(), r.y(), s, s), QColor(0x0D5EAF));
             p.fillRect(QRectF(r.x() + s * 0.4, r.y(), s * 0.2, s), Qt::white);
             p.fillRect(QRectF(r.x(), r.y() + s * 0.4, s, s * 0.2), Qt::white);
         }},
        {"tr", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0xE30A17));
             p.setPen(Qt::NoPen);
             p.setBrush(Qt::white);
             const qreal u = r.width();
             p.drawEllipse(QPointF(r.x() + u * 0.4, r.center().y()), u * 0.22, u * 0.22);
             p.setBrush(QColor(0xE30A17));
             // The crescent is what a smaller red disc, moved to the right, leaves of the white
             // one. At 72 pixels white spans 12.96 to 44.64 and red 19.8 to 45.72, so the right
             // side is open.
             p.drawEllipse(QPointF(r.x() + u * 0.455, r.center().y()), u * 0.18, u * 0.18);
             p.setBrush(Qt::white);
             p.drawPath(star(QPointF(r.x() + u * 0.68, r.center().y()), u * 0.11));
         }},
        {"vn", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0xDA251D));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xFFFF00));
             p.drawPath(star(r.center(), r.width() * 0.3));
         }},
        {"cn", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, QColor(0xEE1C25));
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xFFFF00));
             p.drawPath(star(QPointF(r.x() + r.width() * 0.32, r.y() + r.height() * 0.35), r.width() * 0.2));
             // Centres of the four small stars, as fractions of the square.
             for (const QPointF& at : {QPointF(0.56, 0.2), QPointF(0.64, 0.32), QPointF(0.64, 0.48), QPointF(0.56, 0.6)})
                 p.drawPath(star(QPointF(r.x() + r.width() * at.x(), r.y() + r.height() * at.y()), r.width() * 0.06));
         }},
        {"jp", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, Qt::white);
             p.setPen(Qt::NoPen);
             p.setBrush(QColor(0xBC002D));
             p.drawEllipse(r.center(), r.width() * 0.27, r.width() * 0.27);
         }},
        {"kr", [](QPainter& p, const QRectF& r) {
             p.fillRect(r, Qt::white);
             p.setPen(Qt::NoPen);
             const qreal d = r.width() * 0.25;
             const QRectF circle(r.center().x() - d, r.center().y() - d, 2 * d, 2 * d);
             p.setBrush(QColor(0xCD2E3A));
             // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock.
             // This is the upper half, the next call the lower.
             p.drawPie(circle, 0, 180 * 16);
             p.setBrush(QColor(0x0047A0));
             p.drawPie(circle, 180 * 16, 180 * 16);
             p.setPen(QPen(Qt::black, r.width() * 0.035));
             // One bar towards each corner, with y growing downwards: -35 is the upper right, 215
             // the upper left.
             for (const qreal angle : {-35.0, 35.0, 145.0, 215.0}) {
                 const qreal rad = qDegreesToRadians(angle);
                 const QPointF c(r.center().x() + std::cos(rad) * r.width() * 0.38,
                                 r.center().y() + std::sin(rad) * r.width() * 0.38);
                 // At right angles to the line from the centre, so each bar lies across it. It
                 // reaches 0.08 of the width to either side of its middle.
                 const QPointF along(-std::sin(rad) * r.width() * 0.08, std::cos(rad) * r.width() * 0.08);
                 p.drawLine(c - along, c + along);
             }
         }},
    };
    return painters;
}

} // namespace

// Gives nothing for a code without a painter, and doesn't cache that answer.
std::optional<QImage> flagImage(const QString& code)
{
    // Drawn once per code, at a size that stays sharp at 22 points on a 3× screen.
    static QHash<QString, QImage> cache;
    if (const auto it = cache.constFind(code); it != cache.constEnd())
        return *it;
    const auto painter = flagPainters().constFind(code);
    if (painter == flagPainters().constEnd())
        return std::nullopt;
    // 22 points at 3× are 66 pixels, so 72 covers them.
    constexpr int side = 72;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels; the corners outside the disc are never painted and must
    // be clear.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is copied into the cache and returned.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath disc;
        disc.addEllipse(QRectF(0, 0, side, side));
        p.setClipPath(disc);
        (*painter)(p, QRectF(0, 0, side, side));
    }
    cache.insert(code, image);
    return image;
}

// Scales the cached image into the square. An unknown code gets a disc in the chip colour, so the
// place is never empty.
void paintRoundFlag(QPainter& painter, const QRectF& square, const QString& code,
                    const QPalette& palette)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (const std::optional<QImage> image = flagImage(code)) {
        painter.drawImage(square, *image);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::chip.resolve(palette));
        painter.drawEllipse(square);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 20), 0.5));
    // A faint ring sets light flags off from a light background. The inset is half the pen width,
    // which keeps the stroke inside the square.
    painter.drawEllipse(square.adjusted(0.25, 0.25, -0.25, -0.25));
    painter.restore();
}

RoundFlag::RoundFlag(QString flag, int size, QWidget* parent) : QWidget(parent), m_flag(std::move(flag))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void RoundFlag::setFlag(const QString& flag)
{
    // The same flag again costs no repaint.
    if (flag == m_flag)
        return;
    m_flag = flag;
    update();
}

void RoundFlag::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paintRoundFlag(painter, QRectF(rect()), m_flag, palette());
}

} // namespace parvel
