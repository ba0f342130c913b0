#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QAbstractButton;
class QLabel;

namespace parvel {

class DocState;
class FieldDetector;

// The field tool's panel: the kind of field the next drawn box becomes, and the detection that
// turns a flat form's blanks, boxes and checkboxes into fields.
class FieldPanel : public QWidget {
    Q_OBJECT
public:
    // Without a detector the panel asks the page-text engine.
    explicit FieldPanel(DocState& state, QWidget* parent = nullptr,
                        std::shared_ptr<FieldDetector> detector = {});

    // The result line for a detection: the count, and any pages that couldn't be read. A run
    // that failed says so rather than claiming the form has no blanks.
    static QString resultText(int added, const QList<int>& failedPages);

    QList<QAbstractButton*> kindRows() const { return m_rows; }
    QAbstractButton* detectPageButton() const { return m_detectPage; }
    QAbstractButton* detectAllButton() const { return m_detectAll; }
    // Hidden until a detection from this panel has finished.
    QLabel* result() const { return m_result; }

    // The result line starts empty again for a panel of a newly chosen field tool.
    static void forgetResult(DocState& state);

private:
    static QList<QPointer<FieldPanel>>& livePanels();
    void showResult(const QString& text);
    void detect(bool allPages);
    void refreshRows();

    DocState& m_state;
    std::shared_ptr<FieldDetector> m_detector;
    QList<QAbstractButton*> m_rows;
    QAbstractButton* m_detectPage;
    QAbstractButton* m_detectAll;
    QLabel* m_result;
};

} // namespace parvel
