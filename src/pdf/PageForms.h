#pragma once

#include "pdf/Page.h"

#include <QList>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace parvel::pdf {

// The form fields of one page as a page view needs them to fill them in, in PDF user space
// (y up). A snapshot: read it again after the page changes.
struct PageForms {
    enum class FieldKind { Other, Text, CheckBox, RadioButton, Choice, PushButton, Signature };
    struct Field {
        int object = 0; // the widget's object number: its identity while the page lives
        FieldKind kind = FieldKind::Other;
        QRectF rect;
        QString name;
        QString value;
        QStringList options; // choice fields
        bool multiline = false;
        bool readOnly = false;
        bool checked = false; // check boxes and radio buttons
    };

    QList<Field> fields;

    // Reads the page. Throws Error.
    static PageForms read(const Page& page);
};

// Form field edits of the page view. Each regenerates the field's appearance, counts as a change
// of the document and returns the value the field had before. Throws Error.
QString setFieldText(const Page& page, int fieldObject, const QString& value);
QString setFieldChoice(const Page& page, int fieldObject, const QString& value);
// Sets a check box or radio button on or off; returns whether it was on.
bool setFieldChecked(const Page& page, int fieldObject, bool on);

} // namespace parvel::pdf
