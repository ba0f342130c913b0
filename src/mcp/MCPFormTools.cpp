/*
 * Lets an AI app list the fields of a PDF form, fill them by name, or fill the empty ones from the
 * person's saved details. Each tool resolves the path argument, opens the PDF and walks the same
 * list of named widgets. The two filling tools work on an in-memory copy, set values through its
 * widgets, turn the copy into bytes and hand them to one shared saving step, which asks the person
 * where a confirmation is due. Failures that should reach the AI app are thrown as MCPFailure; a
 * failed write travels as empty bytes until the saving step.
 */
#include "mcp/MCPFormTools.h"

#include "document/MyDetails.h"

#include "mcp/MCPFileAccess.h"
#include "mcp/MCPReadingTools.h"
#include "pdf/FlattenedCopy.h"
#include "pdf/Page.h"
#include "pdf/Writer.h"

#include <QCoreApplication>
#include <QSet>

#include <algorithm>

namespace parvel {

namespace {

const QString notWritten = QStringLiteral("The PDF couldn't be written.");

// Compares the whole answer, ignoring case: "Yes" is on, while "no" and any other word are off.
// The entry "1" is needed because formValueStrings turns a JSON true into "1" and false into "0".
bool isOnWord(const QString& answer)
{
    static const QStringList words = {QStringLiteral("yes"),  QStringLiteral("on"),
                                      QStringLiteral("true"), QStringLiteral("x"),
                                      QStringLiteral("oui"),  QStringLiteral("1")};
    return words.contains(answer.toLower());
}

bool isButton(pdf::FieldType type)
{
    return type == pdf::FieldType::CheckBox || type == pdf::FieldType::RadioButton ||
           type == pdf::FieldType::PushButton;
}

// A copy to change, so that the opened document stays as the file has it.
pdf::Document workingCopy(const pdf::Document& doc)
{
    // The copy is made by writing the document out and opening those bytes again, so nothing
    // touches the file on disk.
    try {
        return pdf::Document::openData(pdf::writeToBytes(doc));
    } catch (const std::exception&) {
        return doc;
    }
}

// Returns the path only once the bytes are written: confirmOverwrite throws when the person
// doesn't agree, so callers can report "Saved" without a further check.
QString saveCopy(const QByteArray& bytes, const MCPArgs& args, const QString& source,
                 const MCPContext& context)
{
    const QString out =
        toolOutputURL(args, source, QCoreApplication::translate("MCPFormTools", "filled"));
    // Empty bytes are how bytesOf reports a failure. Testing them here, before confirmOverwrite,
    // means the person isn't asked to approve a write that has no content.
    if (bytes.isEmpty())
        throw MCPFailure(notWritten);
    confirmOverwrite(bytes, out, context);
    return out;
}

// Gives empty bytes instead of throwing when the document can't be written; saveCopy turns that
// into the failure the AI app sees.
QByteArray bytesOf(const pdf::Document& doc, bool flatten)
{
    try {
        // Flattened, the answers become drawn page content and nothing stays editable.
        return flatten ? pdf::flattenedCopy(doc) : pdf::writeToBytes(doc);
    } catch (const std::exception&) {
        return {};
    }
}

QCoro::Task<MCPResult> runListFormFields(MCPArgs args, MCPContext&)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document doc = openToolPDF(path);
    const QList<std::pair<int, pdf::FormField>> widgets = toolFormWidgets(doc);
    MCPJson fields = MCPJson::array();
    for (const auto& [page, widget] : widgets)
        fields.push_back(formFieldJSON(page, widget));
    QString body;
    try {
        body = sortedJSONText(MCPJson{{"fields", fields}});
    } catch (const std::exception&) {
        body = QStringLiteral("{}");
    }
    // The hint goes in front of the JSON, which still follows with an empty "fields" array, so the
    // result has the same data in both cases.
    if (widgets.isEmpty())
        co_return MCPResult::text(
            QStringLiteral("This PDF has no fillable fields: use add_text to write on it.\n") +
            body);
    co_return MCPResult::text(body);
}

// The arguments are taken by value, so the coroutine keeps its own copy; the context is a
// reference and must outlive the task. Names must match exactly, including case, and several
// widgets may share one name and so one answer.
QCoro::Task<MCPResult> runFillForm(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document copy = workingCopy(openToolPDF(path));
    const QHash<QString, QString> answers = formValueStrings(args.dictionary("values"));
    // Holds names, not widgets, so a radio group of three widgets with one name counts as one
    // filled field.
    QSet<QString> filled;
    // A radio group is one choice: the widget whose on-state is the answer is switched on once
    // every widget of the group has been switched off.
    QList<pdf::FormField> radiosOn;
    for (auto& [page, widget] : toolFormWidgets(copy)) {
        const QString name = widget.name();
        const auto answer = answers.constFind(name);
        if (answer == answers.constEnd())
            continue;
        const pdf::FieldType type = widget.type();
        if (type == pdf::FieldType::RadioButton) {
            // With on-states S, M and L and the answer "m", M is kept for later and S or L is
            // switched off if it was checked.
            if (widget.onStateName().compare(*answer, Qt::CaseInsensitive) == 0)
                radiosOn << widget;
            else if (widget.isChecked())
                widget.setChecked(false);
        } else if (isButton(type)) {
            widget.setChecked(isOnWord(*answer));
        } else if (type != pdf::FieldType::Signature) {
            // A signature field holds a signature, never typed text.
            widget.setValue(*answer);
        }
        filled.insert(name);
    }
    // Has to run after the loop above: switching a radio on earlier would let a later widget of
    // the same group, still checked, be switched off after it.
    for (pdf::FormField& radio : radiosOn)
        radio.setChecked(true);
    QStringList notFound;
    for (auto it = answers.cbegin(); it != answers.cend(); ++it) {
        if (!filled.contains(it.key()))
            notFound << it.key();
    }
    // QHash has no fixed order, so sorting keeps the message the same from run to run.
    std::sort(notFound.begin(), notFound.end());
    const bool flatten = args.boolValue("flatten").value_or(false);
    const QString out = saveCopy(bytesOf(copy, flatten), args, path, context);
    QString text =
        QStringLiteral("Filled ") + QString::number(filled.size()) + QStringLiteral(" field(s)");
    if (!notFound.isEmpty())
        text += QStringLiteral("; not found: ") + notFound.join(QStringLiteral(", "));
    co_return MCPResult::text(text + QStringLiteral(". Saved: ") + out);
}

QCoro::Task<MCPResult> runFillFromMyDetails(MCPArgs args, MCPContext& context)
{
    const QString path = requireToolPath(args, "path");
    const pdf::Document copy = workingCopy(openToolPDF(path));
    const MyDetails details = loadMyDetails();
    if (details.isEmpty())
        throw MCPFailure(QStringLiteral("No details are saved yet: the person can add them in "
                                        "Parvel › Settings › My details."));
    // Counts widgets written, unlike runFillForm, which counts distinct names.
    int count = 0;
    for (auto& [page, widget] : toolFormWidgets(copy)) {
        if (widget.type() != pdf::FieldType::Text || widget.isReadOnly() ||
            !widget.value().isEmpty())
            continue; // an answered field is never overwritten
        if (const std::optional<QString> value = details.valueForField(widget.name())) {
            widget.setValue(*value);
            ++count;
        }
    }
    // Returns before saveCopy, so with no match no file is written and the person isn't asked
    // anything.
    if (count == 0)
        co_return MCPResult::text(QStringLiteral(
            "No empty field matched the saved details (name, email, phone, address…)."));
    const QString out = saveCopy(bytesOf(copy, false), args, path, context);
    co_return MCPResult::text(QStringLiteral("Filled ") + QString::number(count) +
                              QStringLiteral(" field(s) from the saved details. Saved: ") + out);
}

} // namespace

// Pairs each widget with its zero-based page index, in page order. Nameless fields are left out,
// since the tools address fields by name.
QList<std::pair<int, pdf::FormField>> toolFormWidgets(const pdf::Document& document)
{
    QList<std::pair<int, pdf::FormField>> widgets;
    for (int i = 0; i < document.pageCount(); ++i) {
        // The try sits inside the loop so that one bad page doesn't cost the fields of the pages
        // after it.
        try {
            for (const pdf::FormField& field : pdf::formFields(document.page(i))) {
                if (!field.name().isEmpty())
                    widgets.append({i, field});
            }
        } catch (const std::exception&) {
            // A page that can't be had contributes nothing.
        }
    }
    return widgets;
}

MCPJson formFieldJSON(int pageIndex, const pdf::FormField& widget)
{
    const pdf::FieldType type = widget.type();
    // Stays "text" for text fields and for any type the switch doesn't name.
    const char* kind = "text";
    switch (type) {
    case pdf::FieldType::CheckBox:
        kind = "checkbox";
        break;
    case pdf::FieldType::RadioButton:
        kind = "radio";
        break;
    case pdf::FieldType::PushButton:
        kind = "button";
        break;
    case pdf::FieldType::ComboBox:
    case pdf::FieldType::ListBox:
        kind = "choice";
        break;
    case pdf::FieldType::Signature:
        kind = "signature";
        break;
    default:
        break;
    }
    // Page numbers shown to the AI app start at 1, so index 0 becomes page 1.
    MCPJson field{{"name", widget.name().toStdString()}, {"type", kind}, {"page", pageIndex + 1}};
    if (type == pdf::FieldType::CheckBox || type == pdf::FieldType::RadioButton)
        field["checked"] = widget.isChecked();
    else
        field["value"] = widget.value().toStdString();
    if (type == pdf::FieldType::ComboBox || type == pdf::FieldType::ListBox) {
        const QStringList choices = widget.options();
        if (!choices.isEmpty()) {
            MCPJson list = MCPJson::array();
            for (const QString& c : choices)
                list.push_back(c.toStdString());
            field["choices"] = list;
        }
    }
    return field;
}

// Turns the JSON values into the strings runFillForm compares and writes. Anything but an object
// gives no answers, and null, array or object entries are skipped.
QHash<QString, QString> formValueStrings(const MCPJson& values)
{
    QHash<QString, QString> answers;
    if (!values.is_object())
        return answers;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QString key = QString::fromStdString(it.key());
        const MCPJson& v = it.value();
        // Integers are tested before numbers in general because is_number is also true for them:
        // 1234567 stays "1234567", where the double branch would give "1.23457e+06".
        if (v.is_string())
            answers.insert(key, QString::fromStdString(v.get<std::string>()));
        else if (v.is_boolean())
            answers.insert(key, v.get<bool>() ? QStringLiteral("1") : QStringLiteral("0"));
        else if (v.is_number_integer())
            answers.insert(key, QString::number(v.get<long long>()));
        else if (v.is_number())
            answers.insert(key, QString::number(v.get<double>()));
    }
    return answers;
}

std::vector<MCPTool> formTools()
{
    MCPJson valuesSchema{{"type", "object"},
                         {"description", "Field name → value"},
                         {"additionalProperties", MCPJson{{"type", "string"}}}};
    MCPJson flattenSchema{
        {"type", "boolean"},
        {"description", "Make the answers part of the page (no longer editable)"}};
    std::vector<MCPTool> tools;
    MCPTool list =
        makeMCPTool("list_form_fields", "List form fields",
                    "The fillable fields of a PDF form: name, type, current value, choices.",
                    MCPJson{{"path", pathSchema()}}, {QStringLiteral("path")}, runListFormFields);
    // Listing writes no file; the two filling tools save one and aren't marked.
    list.readOnly = true;
    tools.push_back(std::move(list));
    tools.push_back(makeMCPTool(
        "fill_form", "Fill a form",
        "Fills form fields by name (from list_form_fields). Checkboxes take \"yes\" or \"no\".",
        MCPJson{{"path", pathSchema()},
                {"values", valuesSchema},
                {"flatten", flattenSchema},
                {"output", outputSchema()}},
        {QStringLiteral("path"), QStringLiteral("values")}, runFillForm));
    tools.push_back(makeMCPTool(
        "fill_from_my_details", "Fill from my details",
        "Fills the empty name, email, phone, company, address, city, postal code, country and "
        "date-of-birth fields with the person's details saved in Parvel (Settings › My details).",
        MCPJson{{"path", pathSchema()}, {"output", outputSchema()}}, {QStringLiteral("path")},
        runFillFromMyDetails));
    return tools;
}

} // namespace parvel
