#pragma once

#include <QDialog>
#include <QString>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QSlider;

namespace parvel {

class DocState;

// Every page redrawn onto A4, US Letter or its own size, with a margin and, for double pages, cut
// in two. "a4", "letter"; any other target keeps each piece's size. One undo step, "Page Size".
// False when no page could be made: then nothing changed.
bool applyPageSize(DocState& state, const QString& target, double margin, bool split);

// The smallest share of a new page, over all pages, that its content keeps inside the margin
// (0 to 1; 1 for a document without pages).
double contentShare(const DocState& state, const QString& target, double margin, bool split);

// The sheet that asks for the paper, the margin and the cut, then applies them to all pages.
class PageSizeSheet : public QDialog {
    Q_OBJECT
public:
    explicit PageSizeSheet(DocState& state, QWidget* parent = nullptr);

    // Presents the sheet for the `showPageSize` flag.
    static void install();

    QString target() const { return m_target; }
    void setTarget(const QString& target);
    double margin() const { return m_margin; }
    void setMargin(double margin);
    bool split() const { return m_split; }
    void setSplit(bool split);

    // "Apply to All Pages".
    void apply();
    // The warning that the margin leaves little of the page, shown or not.
    QLabel* roomNote() const { return m_roomNote; }

private:
    void updateRoomNote();

    DocState& m_state;
    QString m_target = QStringLiteral("a4");
    double m_margin = 0;
    bool m_split = false;
    QButtonGroup* m_paper = nullptr;
    QSlider* m_marginSlider = nullptr;
    QLabel* m_marginText = nullptr;
    QCheckBox* m_splitBox = nullptr;
    QLabel* m_roomNote = nullptr;
};

} // namespace parvel
