#pragma once

#include "pdf/Search.h"

#include <QString>

namespace parvel {

// The search bar's text without the spaces and tabs at its ends. Line breaks stay: a query
// pasted with one still has to match across a line.
inline QString trimSpacesAndTabs(const QString& text)
{
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// The document search ignores case and accents; redaction marks fold the same way, so that
// everything a search highlighted is also marked.
inline constexpr pdf::SearchOptions documentSearchOptions{.ignoreCase = true,
                                                          .ignoreDiacritics = true};

} // namespace parvel
