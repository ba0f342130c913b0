#pragma once

#include "pdf/Annotation.h"
#include "pdf/Document.h"

#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvel::pdf {

enum class FieldType { Unknown, Text, CheckBox, RadioButton, PushButton, ComboBox, ListBox, Signature };

// What a new field looks like. Colours go into the widget's /MK (no alpha there: a
// translucent colour is written opaque), the font into /DA.
struct FieldStyle {
    std::optional<QColor> background;
    std::optional<QColor> border;
    double borderWidth = 1;
    QString fontFamily = QStringLiteral("Helvetica"); // text and choice fields only
    double fontSize = 12;                              // 0 lets readers fit the text
};

// A form field seen through one of its widget annotations. Like Annotation, it is a handle:
// calls on a field whose widget left its page throw Error (Kind::Stale).
class FormField {
public:
    FormField() = default;
    // Null unless `widget` is a widget annotation of a field.
    static FormField fromWidget(const Annotation& widget);

    bool isNull() const { return m_widget.isNull(); }
    bool isValid() const { return m_widget.isValid(); }
    bool operator==(const FormField& other) const = default;

    Annotation widget() const { return m_widget; }
    FieldType type() const;
    // The fully qualified name (the names of parent fields joined by ".").
    QString name() const;
    // Renames the field this widget belongs to; "." (the separator of qualified names) is
    // replaced by a space, so a name given never splits into parent and child.
    void setName(const QString& name);
    // Whether the field is marked read-only (its flags, or a parent's).
    bool isReadOnly() const;

    // Text and choice fields: their text. Check boxes: the on state's name or "Off".
    QString value() const;
    void setValue(const QString& value);
    bool isChecked() const;
    void setChecked(bool checked);
    // Check boxes and radio buttons: the name of this widget's "on" state (a radio button's
    // choice), "Yes" when its appearance names none.
    QString onStateName() const;

    // Choice fields.
    QStringList options() const;
    void setOptions(const QStringList& options);
    bool isComboBox() const; // a pop-up list (the combo flag) rather than a list box

    std::optional<QColor> backgroundColor() const; // /MK /BG
    void setBackgroundColor(const std::optional<QColor>& color);
    std::optional<QColor> borderColor() const;     // /MK /BC
    void setBorderColor(const std::optional<QColor>& color);

    // The font of /DA: the family (one of the standard fonts) and the size (0: fit).
    QString fontFamily() const;
    double fontSize() const;
    void setFont(const QString& family, double size);

    explicit FormField(Annotation widget) : m_widget(std::move(widget)) {}

private:
    Annotation m_widget;
};

// Adds a field of `type` with one widget at `bounds` on top of the page and lists it in the
// document's /AcroForm. Text, CheckBox, ComboBox (with `options`) and Signature (/FT /Sig)
// are supported. The name is cleaned as setName() does.
FormField addFormField(const Page& page, FieldType type, const QRectF& bounds, const QString& name,
                       const FieldStyle& style = {}, const QStringList& options = {});

// The fields of a page or a document, one per widget, in page and drawing order.
QList<FormField> formFields(const Page& page);
QList<FormField> formFields(const Document& document);

// A name that cannot be taken for a qualified name: "." becomes a space.
QString cleanFieldName(const QString& name);

} // namespace parvel::pdf
