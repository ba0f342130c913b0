#pragma once

#include <QWidget>

class QAbstractButton;

namespace parvel {

class DocState;
class StepRow;

// The crop tool's panel: the box drawn on a page is applied to that page or to every page; the
// current page can have its full size back.
class CropPanel : public QWidget {
    Q_OBJECT
public:
    explicit CropPanel(DocState& state, QWidget* parent = nullptr);

    StepRow* drawStep() const { return m_drawStep; }
    QAbstractButton* cropPageButton() const { return m_cropPage; }
    QAbstractButton* cropAllButton() const { return m_cropAll; }
    QAbstractButton* cancelButton() const { return m_cancel; }
    QAbstractButton* uncropButton() const { return m_uncrop; }

private:
    void refresh();
    void crop(bool everyPage);

    DocState& m_state;
    StepRow* m_drawStep = nullptr;
    QWidget* m_note = nullptr;
    QAbstractButton* m_cropPage;
    QAbstractButton* m_cropAll;
    QAbstractButton* m_cancel;
    QAbstractButton* m_uncrop;
};

} // namespace parvel
