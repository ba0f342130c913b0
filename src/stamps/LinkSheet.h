#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QStackedWidget;

namespace parvel {

class DocState;
class Segments;

// What the link sheet turns a dragged area into.
struct LinkChoice {
    int kind = 0; // 0: web address, 1: page in this PDF
    QString address = QStringLiteral("https://");
    int page = 1; // 1-based
};

// The web address a link may lead to: an http or https address with a host, or a mailto
// address, as a strict parse of `text` gives it; none for anything else.
std::optional<QUrl> linkAddress(const QString& text);

// Adds the document's pending link as `choice` says, as one undo step ("Add annotation"): a web
// link to the trimmed address, or a link to the top-left corner of the chosen page (no action
// when that page is gone), with no border. False when a web address doesn't hold up after
// trimming: then nothing changes and the pending link stays. True otherwise, also when there
// was no pending link.
bool addPendingLink(DocState& state, const LinkChoice& choice);

// The sheet that finishes a link dragged out with the Link tool.
class LinkSheet : public QDialog {
    Q_OBJECT
public:
    explicit LinkSheet(DocState& state, QWidget* parent = nullptr);

    const LinkChoice& choice() const { return m_choice; }
    Segments* kinds() const { return m_kinds; }
    QLineEdit* addressField() const { return m_address; }
    QSpinBox* pageField() const { return m_page; }
    QLabel* pageLabel() const { return m_pageLabel; }
    QPushButton* addButton() const { return m_add; }

    void addLink();
    void reject() override;

private:
    void setKind(int kind);
    void refresh();

    QPointer<DocState> m_state;
    LinkChoice m_choice;
    Segments* m_kinds = nullptr;
    QStackedWidget* m_stack = nullptr;
    QLineEdit* m_address = nullptr;
    QSpinBox* m_page = nullptr;
    QLabel* m_pageLabel = nullptr;
    QPushButton* m_add = nullptr;
};

} // namespace parvel
