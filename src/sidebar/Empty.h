#pragma once

#include <QWidget>

namespace parvel {

// The empty state of a list: a symbol, a title and a line of text, centred in all the room
// there is. The texts come already translated.
class Empty : public QWidget {
    Q_OBJECT
public:
    Empty(const QString& symbol, const QString& title, const QString& text,
          QWidget* parent = nullptr);
};

} // namespace parvel
