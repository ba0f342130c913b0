#pragma once

#include <QButtonGroup>
#include <QIcon>
#include <QWidget>

#include <functional>

namespace parvel {

// A segmented picker: a row of exclusive toggle buttons with no label of its own. Each segment
// shows a text or a symbol; `picked` hears the index of a segment the person clicks.
class Segments : public QWidget {
    Q_OBJECT
public:
    struct Segment {
        QString text;
        QIcon icon;
        QString tip;
    };

    Segments(const QList<Segment>& segments, int selected, std::function<void(int)> picked,
             QWidget* parent = nullptr);

    // -1 selects no segment.
    void setSelected(int index);
    int selected() const;
    QAbstractButton* button(int index) const { return m_group->button(index); }

private:
    QButtonGroup* m_group;
};

} // namespace parvel
