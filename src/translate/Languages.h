#pragma once

#include <QImage>
#include <QPalette>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace parvel {

namespace pdf {
class Document;
}

// A language a PDF can be translated into.
struct Lang {
    QString id;     // "fr", or "zh-Hans" for Chinese
    QString name;   // the English name, which the translation service is told
    QString native; // the name in the language itself
    QString flag;   // the code of the flag that stands for it ("gb" for English)

    bool operator==(const Lang&) const = default;

    // The 17 languages, in the order the interface lists them; English first.
    static const QList<Lang>& all();
    static const Lang& english() { return all().front(); }
    // The first language that `code` names: the same id, the id followed by "-" and more
    // ("pt-BR"), or an id that begins with the code ("zh"). Case counts.
    static std::optional<Lang> find(const QString& code);
    // The language's name in the interface language ("anglais" in French); the English name
    // when no name is known.
    static QString localizedName(const Lang& lang);
    static QString localizedName(const Lang& lang, const QString& interfaceLocale);
};

size_t qHash(const Lang& lang, size_t seed = 0);

// The name with its first letter upper-cased, as titles show it.
QString capitalizedName(const Lang& lang);

// What to translate into: the person's first preferred language, unless the PDF is in it (then
// French for an English PDF, else English). `preferred` are locale names ("de-CH").
Lang suggestedTargetLanguage(const std::optional<QString>& pdfLanguage, const QStringList& preferred);
Lang suggestedTargetLanguage(const std::optional<QString>& pdfLanguage);

// Counts what a reader counts as characters (grapheme clusters), not code units.
int graphemeCount(const QString& text);
QString leftGraphemes(const QString& text, int count);

// The language of a PDF, told from the text of its first four pages: none for fewer than 41
// characters, for a language outside the table, and when the detector can't tell. `detect`
// names the language of a passage (the bundled detector when not given).
using PassageDetector = std::function<std::optional<QString>(const QString& passage)>;
std::optional<Lang> detectLanguage(const pdf::Document& document, const PassageDetector& detect = {});
// The same for text already joined.
std::optional<Lang> detectLanguageOfText(const QString& joined, const PassageDetector& detect = {});

// The flag drawn as a disc on a transparent square; none for a code without artwork.
std::optional<QImage> flagImage(const QString& code);
// Draws the flag as a disc in `square` (or a filled disc when there is no artwork), with a thin
// border.
void paintRoundFlag(QPainter& painter, const QRectF& square, const QString& code,
                    const QPalette& palette);

// A flag as a disc of `size` logical pixels.
class RoundFlag : public QWidget {
public:
    RoundFlag(QString flag, int size, QWidget* parent = nullptr);
    void setFlag(const QString& flag);
    QString flag() const { return m_flag; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_flag;
};

} // namespace parvel
