#pragma once

#include "pdf/Document.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QToolButton;

namespace parvel {

class DocState;
class ReadOnlyPDF;

// A second PDF beside the document, for reading and comparing by eye: a header with its name,
// "Follow pages" and a close button, over a view that only shows it. While following, it shows
// the page the document is on (its last page when it has fewer).
class SideBySide : public QWidget {
    Q_OBJECT
public:
    SideBySide(const pdf::Document& other, DocState& state, std::function<void()> close,
               QWidget* parent = nullptr);

    // Installs the view for DocState::sideDoc; its close button clears it.
    static void install();

    bool follow() const;
    void setFollow(bool on);
    QString title() const;
    ReadOnlyPDF* pdfView() const { return m_view; }
    QToolButton* closeButton() const { return m_close; }

private:
    void followPage();

    QPointer<DocState> m_state;
    QLabel* m_title = nullptr;
    QCheckBox* m_follow = nullptr;
    QToolButton* m_close = nullptr;
    ReadOnlyPDF* m_view = nullptr;
};

} // namespace parvel
