#pragma once

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

class QLineEdit;

namespace parvel {

class DocState;

// The four document attributes the info sheet edits.
struct DocumentInfoFields {
    QString title;
    QString author;
    QString subject;
    QString keywords;

    bool operator==(const DocumentInfoFields&) const = default;
};

// The keywords a comma-separated text holds, in order: empty pieces between two commas dropped,
// spaces and tabs trimmed from both ends of each (a piece of spaces alone stays, as "").
QStringList splitKeywords(const QString& text);
// The document's four attributes as they are.
DocumentInfoFields documentInfoFields(const DocState& state);
// Writes the four attributes into the document (the keywords as one string, joined by ", ") as
// one undoable change, "Document Info", whose undo can be redone.
void setDocumentInfo(DocState& state, const DocumentInfoFields& fields);

// Facts about the open PDF and its title, author, subject and keywords to edit.
class InfoSheet : public QDialog {
    Q_OBJECT
public:
    explicit InfoSheet(DocState& state, QWidget* parent = nullptr);

    static void install();

    // The facts' rows as shown, label and value ("—" for an empty value).
    const QList<std::pair<QString, QString>>& rows() const { return m_rows; }
    QLineEdit* field(int index) const { return m_fields.value(index); }
    void save();

private:
    DocState& m_state;
    QList<std::pair<QString, QString>> m_rows;
    QList<QLineEdit*> m_fields;
};

} // namespace parvel
