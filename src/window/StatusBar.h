#pragma once

#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace parvel {

class DocState;

// The bar under the canvas: page navigation (previous, the page-number field, "of N" which
// opens the page grid, next), a busy indicator while a page is rewritten, and the one-line hint
// of the current tool and selection.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    explicit StatusBar(DocState& state, QWidget* parent = nullptr);

    // The page number typed in the field as a whole decimal number: an optional sign, then
    // digits only, within the signed 64-bit range; none otherwise.
    static std::optional<qint64> parsePageNumber(const QString& typed);
    // The zero-based page index for a typed page number in a document of `pageCount` pages,
    // clamped to the document before one is taken off, so no number overflows.
    static int pageIndexFor(qint64 number, int pageCount);

    QLineEdit* pageField() const { return m_field; }
    QAbstractButton* previousButton() const { return m_previous; }
    QAbstractButton* nextButton() const { return m_next; }
    QAbstractButton* pageCountButton() const { return m_count; }
    QLabel* hintLabel() const { return m_hint; }
    QProgressBar* busyIndicator() const { return m_busy; }

    void submitPageField();
    // The parts of the bar that read the document (the language pill) wait from this call until
    // firstPageShown(), so that they don't hold up the page a person opened the file for.
    void holdUntilFirstPage();
    void firstPageShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void elideHint();

    QPointer<DocState> m_state;
    QAbstractButton* m_previous;
    QLineEdit* m_field;
    QAbstractButton* m_count;
    QProgressBar* m_busy;
    QAbstractButton* m_next;
    QLabel* m_hint;
    QPointer<QWidget> m_languagePill;
};

} // namespace parvel
