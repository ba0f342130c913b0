#pragma once

#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace parvel {

class DocState;

// Replaces every occurrence of the search text with what the person types, page by page, then
// searches again so the results show the text as it now is. The search text is the window's
// query; the bar has no search field of its own.
class ReplaceBar : public QWidget {
    Q_OBJECT
public:
    explicit ReplaceBar(DocState& state, QWidget* parent = nullptr);

    // "1 replaced", "Nothing to replace", "%1 replaced".
    static QString resultText(int replaced);

    QLineEdit* replacementField() const { return m_with; }
    QAbstractButton* replaceButton() const { return m_replace; }
    // Hidden until a replacement has finished.
    QLabel* result() const { return m_result; }

private:
    void refresh();
    void replaceAll();

    DocState& m_state;
    QLineEdit* m_with;
    QAbstractButton* m_replace;
    QLabel* m_result;
    QWidget* m_busy;
};

} // namespace parvel
