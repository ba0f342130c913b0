#pragma once

#include "stamps/Stamps.h"

#include <QDialog>
#include <QImage>
#include <QStringList>

#include <functional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

class Segments;

// The sheet in which the person composes a text stamp of their own (words, colour, look and an
// optional date) with a live preview. Save Stamp stores it first in the custom stamps, posts
// ParvelStampsChanged, hands its image to `done` and closes.
class NewStampSheet : public QDialog {
    Q_OBJECT
public:
    // `done` hears the saved stamp and its image.
    using Done = std::function<void(const Stamps::Custom& stamp, const QImage& image)>;

    NewStampSheet(Done done, QStringList colors, QWidget* parent = nullptr);

    // The swatches the document window offers, in order.
    static QStringList defaultColors();

    const Stamps::Custom& stamp() const { return m_stamp; }
    QLineEdit* wordsField() const { return m_words; }
    QPushButton* saveButton() const { return m_save; }
    QLabel* preview() const { return m_preview; }
    QList<QAbstractButton*> swatches() const { return m_swatches; }
    Segments* looks() const { return m_looks; }
    QCheckBox* dateToggle() const { return m_date; }

    void save();

private:
    void refresh();

    Done m_done;
    QStringList m_colors;
    Stamps::Custom m_stamp;
    QLineEdit* m_words = nullptr;
    QList<QAbstractButton*> m_swatches;
    Segments* m_looks = nullptr;
    QCheckBox* m_date = nullptr;
    QLabel* m_preview = nullptr;
    QPushButton* m_save = nullptr;
};

} // namespace parvel
