#pragma once

#include <QDialog>
#include <QList>
#include <QString>

#include <utility>

namespace parvel {

// The keyboard shortcuts card.
class ShortcutsSheet : public QDialog {
    Q_OBJECT
public:
    explicit ShortcutsSheet(QWidget* parent = nullptr);

    static void install();
    // The card's rows: the keys, then what they do.
    static QList<std::pair<QString, QString>> rows();
};

} // namespace parvel
