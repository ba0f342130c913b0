#pragma once

#include "pdf/Annotation.h"

#include <QWidget>

class QPlainTextEdit;

namespace parvel {

class DocState;

// A multi-line editor of an annotation's text. Every keystroke is written into the annotation
// through the document state (each write its own undo step); there is no Enter or focus step.
// Given another annotation, it loads that one's text and drops what was being typed.
class TextBox : public QWidget {
    Q_OBJECT
public:
    TextBox(DocState& state, const pdf::Annotation& annotation, QWidget* parent = nullptr);

    void setAnnotation(const pdf::Annotation& annotation);
    const pdf::Annotation& annotation() const { return m_annotation; }

    QPlainTextEdit* editor() const { return m_editor; }
    QString text() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void load();
    void write();

    DocState& m_state;
    pdf::Annotation m_annotation;
    QPlainTextEdit* m_editor;
    bool m_loading = false;
};

} // namespace parvel
