#include "inspector/Segments.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace parvel {

Segments::Segments(const QList<Segment>& segments, int selected, std::function<void(int)> picked,
                   QWidget* parent)
    : QWidget(parent), m_group(new QButtonGroup(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int i = 0; i < segments.size(); ++i) {
        auto* button = new QPushButton(segments[i].text, this);
        button->setIcon(segments[i].icon);
        button->setToolTip(segments[i].tip);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::TabFocus);
        // The style's smallest push button is wider than a segment of a narrow panel gets: a
        // segment may shrink to its own label with the button's margins.
        const int label = button->fontMetrics().horizontalAdvance(segments[i].text) +
                          (segments[i].icon.isNull() ? 0 : button->iconSize().width() + 4);
        button->setMinimumWidth(label + 24);
        m_group->addButton(button, i);
        row->addWidget(button);
    }
    setSelected(selected);
    connect(m_group, &QButtonGroup::idClicked, this, [picked](int id) {
        if (picked)
            picked(id);
    });
}

void Segments::setSelected(int index)
{
    if (QAbstractButton* button = m_group->button(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one checked button; none is wanted here.
    m_group->setExclusive(false);
    for (QAbstractButton* b : m_group->buttons())
        b->setChecked(false);
    m_group->setExclusive(true);
}

int Segments::selected() const
{
    return m_group->checkedId();
}

} // namespace parvel
