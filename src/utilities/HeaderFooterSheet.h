#pragma once

#include "utilities/HeaderFooter.h"

#include <QDialog>
#include <QPointer>

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;
class QWidget;

namespace parvel {

class DocState;

// The header and footer sheet: six positions for lines of text with placeholders, their size,
// and Bates numbers. "Add to All Pages" writes the lines into every page as real text, one undo
// step. Every opening starts from the same values; nothing is remembered.
class HeaderFooterSheet : public QDialog {
    Q_OBJECT
public:
    explicit HeaderFooterSheet(DocState& state, QWidget* parent = nullptr);

    // Presents the sheet for the `showHeaderFooter` flag.
    static void install();

    const HeaderFooterFields& fields() const { return m_fields; }
    void setFields(const HeaderFooterFields& fields);
    bool working() const { return m_working; }

    // The texts of the fields as they stand, for this document.
    HeaderFooterText text() const;
    QString preview() const { return text().preview(); }

    // "Add to All Pages": adds the lines to every page, then closes the sheet. "Cancel" during
    // the run closes the sheet; the run goes on to its end.
    QCoro::Task<> apply();

private:
    void build();
    QWidget* buildBatesRow();
    void refresh();
    void readStart(const QString& typed);

    QPointer<DocState> m_state;
    HeaderFooterFields m_fields;
    bool m_working = false;

    std::array<QLineEdit*, 6> m_slotFields{};
    QSpinBox* m_size = nullptr;
    QCheckBox* m_skipFirst = nullptr;
    QCheckBox* m_bates = nullptr;
    QWidget* m_batesRows = nullptr;
    QLineEdit* m_prefix = nullptr;
    QLineEdit* m_start = nullptr;
    QSpinBox* m_digits = nullptr;
    QComboBox* m_batesSlot = nullptr;
    QLabel* m_batesSummary = nullptr;
    QLabel* m_preview = nullptr;
    QStackedWidget* m_applyFace = nullptr;
    QPushButton* m_apply = nullptr;
};

} // namespace parvel
