/*
 * Keeps a plain text editor in step with one annotation. load copies the annotation's contents
 * into the editor, and write passes each edit to the document state; the m_loading flag keeps the
 * first from setting off the second.
 */
#include "inspector/TextBox.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "window/Looks.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace parvel {

namespace {

QString contentsOf(const pdf::Annotation& annotation)
{
    // An invalid annotation and one without contents both read as empty text.
    if (!annotation.isValid())
        return {};
    return annotation.contents().value_or(QString());
}

} // namespace

TextBox::TextBox(DocState& state, const pdf::Annotation& annotation, QWidget* parent)
    : QWidget(parent), m_state(state), m_annotation(annotation), m_editor(new QPlainTextEdit(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    m_editor->setFont(systemFont(13));
    m_editor->setMinimumHeight(90);
    // The rounded fill behind shows through; the editor draws no background or frame of its own.
    // Only the base colour is set here, so the text colour still follows the window's palette.
    m_editor->setFrameShape(QFrame::NoFrame);
    QPalette clearBase;
    clearBase.setColor(QPalette::Base, Qt::transparent);
    m_editor->setPalette(clearBase);
    column->addWidget(m_editor);
    connect(m_editor, &QPlainTextEdit::textChanged, this, &TextBox::write);
    load();
}

void TextBox::setAnnotation(const pdf::Annotation& annotation)
{
    // Loading the same annotation again would reset the cursor and the editor's undo history in
    // the middle of typing.
    if (annotation == m_annotation)
        return;
    m_annotation = annotation;
    load();
}

QString TextBox::text() const
{
    return m_editor->toPlainText();
}

void TextBox::load()
{
    // setPlainText emits textChanged before it returns, so the flag has to span exactly this call.
    m_loading = true;
    m_editor->setPlainText(contentsOf(m_annotation));
    m_loading = false;
}

void TextBox::write()
{
    if (m_loading || !m_annotation.isValid())
        return;
    const QString typed = m_editor->toPlainText();
    // textChanged also fires when only formatting changes; the comparison keeps such a signal from
    // becoming a write.
    if (typed != contentsOf(m_annotation))
        m_state.setAnnotationContents(m_annotation, typed);
}

void TextBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedRect(QRectF(rect()), 8), Palette::hoverFill.resolve(palette()));
}

} // namespace parvel
