/*
 * Shows a document's properties in a dialog and writes the four editable ones back as one undoable
 * change. The constructor reads everything once, fills the read-only rows and then creates the
 * edit fields; it doesn't follow later changes to the document. save() passes the edited texts by
 * position to setDocumentInfo(), which records the old values for undo, stores the new ones and
 * bumps the revision.
 */
#include "utilities/InfoSheet.h"

#include "document/DocState.h"
#include "pdf/DocumentInfo.h"
#include "pdf/Encryption.h"
#include "platform/LocaleDates.h"
#include "utilities/SheetLayout.h"
#include "window/DocumentSheets.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

namespace parvel {
namespace {

// These keys serve both reading and writing, so a value is stored under the same name it was read
// from.
const QString kTitle = QStringLiteral("Title");
const QString kAuthor = QStringLiteral("Author");
const QString kSubject = QStringLiteral("Subject");
const QString kKeywords = QStringLiteral("Keywords");

bool isSpaceOrTab(QChar c)
{
    return c == u' ' || c == u'\t';
}

// A PDF date, "D:YYYYMMDDHHmmSSOHH'mm'", of which everything after the year may be missing.
// None when the text is no such date.
std::optional<QDateTime> parsePDFDate(QString text)
{
    if (text.startsWith(QLatin1String("D:")))
        text = text.mid(2);
    // Reads a run of digits at a fixed place. Text too short to hold it gives the fallback, while
    // characters that aren't a number give -1, which makes the date or time invalid. "D:2024" thus
    // becomes 1 January 2024, 00:00:00.
    const auto number = [&text](int from, int length, int fallback) {
        if (text.size() < from + length)
            return fallback;
        bool ok = false;
        const int value = text.mid(from, length).toInt(&ok);
        return ok ? value : -1;
    };
    const int year = number(0, 4, -1);
    const QDate date(year, number(4, 2, 1), number(6, 2, 1));
    const QTime time(number(8, 2, 0), number(10, 2, 0), number(12, 2, 0));
    // The year needs its own check because QDate accepts negative years, so -1 alone wouldn't make
    // the date invalid.
    if (year < 0 || !date.isValid() || !time.isValid())
        return std::nullopt;
    // UTC stands when the text ends at the seconds or earlier, or goes on with "Z"; the branches
    // below replace it for other zone marks.
    QDateTime moment(date, time, QTimeZone::utc());
    // Fourteen digits run from the year to the seconds, so the zone mark is at index 14.
    const QChar sign = text.size() > 14 ? text.at(14) : QChar();
    if (sign == u'+' || sign == u'-') {
        // Hours are at 15 and minutes at 18, past the apostrophe at 17. QTimeZone wants seconds
        // east of UTC: "+02'30'" gives (2 * 60 + 30) * 60 = 9000, and a minus sign negates the
        // result.
        const int offset = (number(15, 2, 0) * 60 + number(18, 2, 0)) * 60;
        moment = QDateTime(date, time, QTimeZone(sign == u'+' ? offset : -offset));
    } else if (sign != u'Z' && !sign.isNull()) {
        moment = QDateTime(date, time); // no zone given: the local one
    }
    return moment;
}

} // namespace

// Cuts the text at commas and trims spaces and tabs from both ends of each piece: "a, b,,c " gives
// "a", "b" and "c", the gap between the two commas being skipped.
QStringList splitKeywords(const QString& text)
{
    QStringList keywords;
    for (const QString& piece : text.split(u',', Qt::SkipEmptyParts)) {
        qsizetype from = 0, to = piece.size();
        while (from < to && isSpaceOrTab(piece.at(from)))
            ++from;
        while (to > from && isSpaceOrTab(piece.at(to - 1)))
            --to;
        keywords << piece.mid(from, to - from);
    }
    return keywords;
}

DocumentInfoFields documentInfoFields(const DocState& state)
{
    const pdf::Document& pdf = state.pdf();
    // The values are matched to the struct by position, so this order has to follow its members.
    return {pdf.info(kTitle), pdf.info(kAuthor), pdf.info(kSubject), pdf.info(kKeywords)};
}

void setDocumentInfo(DocState& state, const DocumentInfoFields& fields)
{
    // Has to be read before the first setInfo(), or undo would restore the new values.
    const DocumentInfoFields before = documentInfoFields(state);
    pdf::Document pdf = state.pdf();
    pdf.setInfo(kTitle, fields.title);
    pdf.setInfo(kAuthor, fields.author);
    pdf.setInfo(kSubject, fields.subject);
    // Keywords are stored in one form however they were typed: "a,b ,c" becomes "a, b, c".
    pdf.setInfo(kKeywords, splitKeywords(fields.keywords).join(QStringLiteral(", ")));
    // Without an undo manager the values are still written, only with no step to take back.
    if (UndoManager* undo = state.undo()) {
        // Undoing sets the old values the same way, which registers the redo.
        undo->registerUndo(&state, [&state, before] { setDocumentInfo(state, before); });
        undo->setActionName(QCoreApplication::translate("InfoSheet", "Document Info"));
    }
    // Comes after the values are written, and runs for undo and redo too, since both pass through
    // this function.
    state.bumpRevision();
}

InfoSheet::InfoSheet(DocState& state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(tr("Document info"));
    const pdf::Document& pdf = state.pdf();
    // Stays 0 for a document with no file or one that isn't local. The row then shows a size of
    // zero, not a dash.
    qint64 size = 0;
    if (state.fileURL() && state.fileURL()->isLocalFile())
        size = std::max<qint64>(QFileInfo(state.fileURL()->toLocalFile()).size(), 0);
    QStringList madeWith;
    for (const QString& key : {QStringLiteral("Creator"), QStringLiteral("Producer")})
        if (const QString value = pdf.info(key); !value.isEmpty())
            madeWith << value;
    m_rows << std::pair{tr("Pages"), QString::number(state.pageCount())}
           << std::pair{tr("Size"), QLocale().formattedDataSize(size, 1, QLocale::DataSizeSIFormat)}
           << std::pair{tr("PDF version"), pdf::pdfVersion(pdf)}
           << std::pair{tr("Made with"), madeWith.join(QStringLiteral(" · "))};
    // A missing or unreadable date leaves the whole row out, unlike other empty values, which get
    // a dash below.
    if (const std::optional<QDateTime> created = parsePDFDate(pdf.info(QStringLiteral("CreationDate"))))
        m_rows << std::pair{tr("Created"),
                            dateTimeString(created->toLocalTime(), DateStyle::abbreviated)};
    m_rows << std::pair{tr("Protected"), pdf::isEncrypted(pdf) ? tr("Yes") : tr("No")};
    // Bound by reference so that the dash lands in m_rows itself, which the grid below reads.
    // "Made with" needs it when neither Creator nor Producer is set.
    for (auto& [label, value] : m_rows)
        if (value.isEmpty())
            value = QStringLiteral("—");

    QVBoxLayout* column = SheetLayout::column(this, 440, 12);
    column->addWidget(SheetLayout::title(tr("Document info"), this));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(6);
    for (int row = 0; row < m_rows.size(); ++row) {
        grid->addWidget(SheetLayout::note(m_rows[row].first, 12, Palette::muted, this), row, 0,
                        Qt::AlignLeft | Qt::AlignTop);
        QLabel* value = SheetLayout::note(m_rows[row].second, 12, Palette::ink, this);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, row, 1);
    }
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);

    const DocumentInfoFields now = documentInfoFields(state);
    // save() reads the edit fields by index, so this order of title, author, subject and keywords
    // must match the one there.
    const QList<std::pair<QString, QString>> fields{
        {tr("Title"), now.title},
        {tr("Author"), now.author},
        {tr("Subject"), now.subject},
        {tr("Keywords"), now.keywords},
    };
    for (const auto& [placeholder, text] : fields) {
        auto* edit = new QLineEdit(text, this);
        edit->setPlaceholderText(placeholder);
        edit->setAccessibleName(placeholder);
        m_fields << edit;
        column->addWidget(edit);
    }
    QPushButton* cancel = SheetLayout::button(tr("Cancel"), this);
    QPushButton* saveButton = SheetLayout::button(tr("Save"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(saveButton, &QPushButton::clicked, this, &InfoSheet::save);
    column->addLayout(SheetLayout::buttonRow({cancel, saveButton}));
}

void InfoSheet::install()
{
    DocumentSheets::install(QStringLiteral("showInfo"),
                            [](DocState& state, const QString&, QWidget* parent) {
                                return new InfoSheet(state, parent);
                            });
}

void InfoSheet::save()
{
    // Nothing is compared first: saving unchanged fields also writes them and adds an undo step.
    setDocumentInfo(m_state, {m_fields[0]->text(), m_fields[1]->text(), m_fields[2]->text(),
                              m_fields[3]->text()});
    accept();
}

} // namespace parvel
