#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

struct URegularExpression;

namespace parvel {

// A stretch of a text in UTF-16 units, the way QString counts them.
struct TextRange {
    qsizetype location = 0;
    qsizetype length = 0;
    qsizetype end() const { return location + length; }
    bool operator==(const TextRange&) const = default;
};

// Whether two ranges share at least one unit.
bool overlaps(const TextRange& a, const TextRange& b);

// A compiled ICU regular expression. ICU takes what QRegularExpression refuses (look-behind of
// varying length, as the personal-data patterns use), and it is the engine patterns written for
// other desktop systems expect: the same \b, \w and \d over all of Unicode. Usable from several
// threads at once: every search works on its own matcher.
class RegularExpression {
public:
    // None when the pattern doesn't compile.
    static std::optional<RegularExpression> compile(const QString& pattern, bool ignoreCase);

    // Every match over the whole text, in order; empty matches left out.
    QList<TextRange> matches(const QString& text) const;
    // Whether the pattern matches anywhere in the text.
    bool foundIn(const QString& text) const;

    // The text as a pattern that matches it literally.
    static QString escaped(const QString& text);

private:
    explicit RegularExpression(std::shared_ptr<URegularExpression> compiled);
    std::shared_ptr<URegularExpression> m_compiled;
};

} // namespace parvel
