/*
 * Turns a document's marks into output for use elsewhere: a flattened PDF or a plain-text list.
 * The PDF path leaves the work to pdf::flattenedCopy and turns its error into an empty result. The
 * text path walks DocState's listed annotations in their given order and builds each entry from a
 * translated kind plus quoted page text or the mark's own words.
 */
#include "stamps/MarksExport.h"

#include "document/DocState.h"
#include "document/Mark.h"
#include "pdf/Annotation.h"
#include "pdf/Error.h"
#include "pdf/FlattenedCopy.h"
#include "pdf/Selection.h"

#include <QCoreApplication>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("MarksExport", text);
}

QString kindOf(const pdf::Annotation& a)
{
    // A known mark's label wins; the signature marker is consulted only for an annotation that
    // maps to no Mark.
    if (const std::optional<Mark> mark = markForAnnotation(a))
        return label(*mark);
    if (a.marker() == DocState::signatureMarker())
        return tr("Signature");
    return tr("Annotation");
}

} // namespace

std::optional<QByteArray> flattenedPDFData(const pdf::Document& document)
{
    try {
        return pdf::flattenedCopy(document);
    } catch (const pdf::Error& e) {
        // The message goes through "%s", so a percent sign in it is not read as a format.
        qWarning("%s", qPrintable(e.message()));
        return std::nullopt;
    }
}

QString marksSummaryText(const DocState& state, const QString& title)
{
    QString text = title + QStringLiteral("\n\n");
    for (const auto& [index, a] : state.listedAnnotations()) {
        // The index counts from 0, so index 2 prints as "Page 3".
        QString line = QStringLiteral("Page %1 \u00B7 ").arg(index + 1) + kindOf(a);
        const QString subtype = a.subtype();
        if (subtype == u"Highlight" || subtype == u"Underline" || subtype == u"StrikeOut") {
            const pdf::Page page = a.page();
            if (!page.isNull()) {
                // One unit comes off each side: a 100 by 12 box is searched as 98 by 10.
                const QRectF inside = a.bounds().adjusted(1, 1, -1, -1);
                const pdf::Selection selection = pdf::Selection::inRect(page, inside);
                if (!selection.isEmpty())
                    line += QStringLiteral(": \u201C") + selection.string().trimmed() +
                            QStringLiteral("\u201D");
            }
        }
        const QString contents = a.contents().value_or(QString());
        if (!contents.isEmpty() && (subtype == u"Text" || subtype == u"FreeText"))
            line += QStringLiteral(": ") + contents;
        text += line + u'\n';
    }
    return text;
}

} // namespace parvel
