#pragma once

#include <QString>

namespace parvel::standin {

// The members of the text engine's records that the document state reads, until the engine's
// own records replace these.
struct TextLine {
    QString id;
    int page = 0;
    QString text;
    QString base;
    QString ownLetters;
    bool operator==(const TextLine&) const = default;
};

struct TextBlock {
    QString id;
    int page = 0;
    QString text;
    double x = 0, top = 0;
    QString base;
    double size = 0;
    bool operator==(const TextBlock&) const = default;
};

struct PageImage {
    QString id;
    int page = 0;
    bool operator==(const PageImage&) const = default;
};

} // namespace parvel::standin
