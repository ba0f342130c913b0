#pragma once

#include "pdf/Page.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace parvel::pdf {

// What a page view needs to answer the pointer on one page: the characters in reading order
// with their boxes, the links and the form fields. Everything is in PDF user space (y up). A
// snapshot: read it again after the page changes.
struct PageMap {
    struct Char {
        char32_t code = 0;
        QRectF box;
        int line = 0; // index into `lines`
    };
    struct Line {
        QRectF box;
        int first = 0; // first char
        int count = 0;
    };
    struct Link {
        QRectF rect;
        QString uri;        // empty for a link inside the document
        int pageIndex = -1; // target page, -1 when none
        QPointF point;      // target point on that page
        bool hasPoint = false;
    };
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

    QList<Char> chars;
    QList<Line> lines;
    QList<Link> links;
    QList<Field> fields;

    // Reads the page. Throws Error.
    static PageMap read(const Page& page);
};

// Form field edits of the page view. Each regenerates the field's appearance, counts as a change
// of the document and returns the value the field had before. Throws Error.
QString setFieldText(const Page& page, int fieldObject, const QString& value);
QString setFieldChoice(const Page& page, int fieldObject, const QString& value);
// Sets a check box or radio button on or off; returns whether it was on.
bool setFieldChecked(const Page& page, int fieldObject, bool on);

} // namespace parvel::pdf
