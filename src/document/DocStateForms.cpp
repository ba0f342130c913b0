/*
 * Creates form fields, by hand or from a detector's guesses, and fills them in. A detector's
 * answer passes through decodeFieldGuesses() to addFormField(), which takes the kind of field from
 * m_fieldKind and its number from m_fieldCount, then hands the widget to addAnnotation() for undo
 * and selection. Values take another path: setWidgetValue() picks a setter by field type, and the
 * setters share fillField(), which registers the undo. fillFromMyDetails() runs that path over the
 * document's empty text fields.
 */
#include "document/DocState.h"
#include "document/PageBounds.h"
#include "document/FieldDetector.h"
#include "document/MyDetails.h"

#include "pdf/FormField.h"
#include "pdf/PageForms.h"

#include "platform/Failure.h"

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

bool isOnWord(const QString& value)
{
    static const QStringList words = {QStringLiteral("yes"), QStringLiteral("on"),
                                      QStringLiteral("true"), QStringLiteral("x"),
                                      QStringLiteral("oui")};
    // Case is ignored but spaces are not: "Yes" and "X" switch a box on, while " yes", "1" and an
    // empty value switch it off.
    return words.contains(value.toLower());
}

QRectF toRect(const EngineRect& r)
{
    return QRectF(r.x, r.y, r.width, r.height);
}

} // namespace

// No value means the answer couldn't be decoded, which the caller reports as a failed page; an
// empty list means a readable answer without usable fields.
std::optional<QList<FieldGuess>> decodeFieldGuesses(const QByteArray& json)
{
    QList<FieldGuess> decoded;
    try {
        decoded = engine_json::decodeFields(json);
    } catch (const Failure&) {
        return std::nullopt;
    }
    QList<FieldGuess> guesses;
    for (const FieldGuess& guess : decoded) {
        // One bad rectangle costs only its own guess. addFormField() would refuse it silently, yet
        // the detection counts a field for each guess it passes on, so bad ones must go here.
        if (isPageBounds(toRect(guess.rect)))
            guesses << guess;
    }
    return guesses;
}

void DocState::addFormField(const pdf::Page& page, const std::optional<QString>& name,
                            const QRectF& rect)
{
    if (!isPageBounds(rect))
        return;
    // Raised before it is read, and shared by all kinds: after a count of 4, a new text field is
    // "Text 5" and a checkbox after it "Check 6".
    setFieldCount(m_fieldCount + 1);
    const QString n = QString::number(m_fieldCount);

    pdf::FieldStyle style;
    style.background = QColor::fromRgbF(0.88f, 0.92f, 1.0f, 0.6f);
    style.border = QColor::fromRgbF(0.1f, 0.36f, 1.0f, 1.0f);
    style.borderWidth = 1;
    // The text size follows the field's height within limits: a height of 20 gives 12, 10 gives 8
    // rather than 6, and 40 gives the limit rather than 24.
    const auto fontSize = [&](double limit) { return std::clamp(0.6 * rect.height(), 8.0, limit); };

    pdf::FieldType type = pdf::FieldType::Text;
    QString defaultName;
    QStringList options;
    switch (m_fieldKind) {
    case FieldKind::checkbox:
        type = pdf::FieldType::CheckBox;
        defaultName = QStringLiteral("Check ") + n;
        break;
    case FieldKind::choice:
        type = pdf::FieldType::ComboBox;
        defaultName = QStringLiteral("Choice ") + n;
        options = {tr("Option 1"), tr("Option 2")};
        style.fontSize = fontSize(13);
        break;
    case FieldKind::signature:
        // A real signature field, so that signing tools offer it.
        type = pdf::FieldType::Signature;
        defaultName = QStringLiteral("Signature ") + n;
        style.fontSize = fontSize(14);
        break;
    case FieldKind::text:
        defaultName = QStringLiteral("Text ") + n;
        style.fontSize = fontSize(14);
        break;
    }
    // A given name gets the number as well, so two guesses named "Total" become, say, "Total 5"
    // and "Total 6" and stay separate fields.
    const QString fieldName = name ? *name + QLatin1Char(' ') + n : defaultName;
    pdf::FormField field = pdf::addFormField(page, type, rect, fieldName, style, options);
    pdf::Annotation widget = field.widget();
    widget.setBorder(pdf::Border{1, {}, {}});
    // The widget is on its page by now; this call adds the undo step and selects it.
    addAnnotation(widget, page, true);
}

QCoro::Task<int> DocState::detectFields(QList<int> pageIndexes, FieldDetector& detector)
{
    const FieldDetection result = co_await detectFieldsReporting(std::move(pageIndexes), detector);
    co_return result.added;
}

QCoro::Task<DocState::FieldDetection> DocState::detectFieldsReporting(QList<int> pageIndexes,
                                                                      FieldDetector& detector)
{
    // This state may be destroyed while the detector is awaited, so the pointer is checked after
    // the wait before a member is touched.
    QPointer<DocState> self(this);
    FieldDetection result;
    // Every page's guesses are gathered first; the fields are added afterwards in one
    // synchronous step, so that nothing the person does while the detector works joins it.
    struct Found {
        int index;
        pdf::Page page;
        QList<FieldGuess> guesses;
    };
    QList<Found> found;
    for (int index : pageIndexes) {
        if (!self || index < 0 || index >= pdf().pageCount())
            continue;
        const pdf::Page page = pdf().page(index);
        bool opened = true;
        try {
            co_await detector.open(*this);
        } catch (...) {
            opened = false;
        }
        if (!self)
            co_return result;
        // A page moved or gone meanwhile: its guesses would be put on another page.
        std::optional<QByteArray> answer;
        // The detector is asked by index, so the page must still be at the index it was taken
        // from.
        if (opened && pdf().indexOf(page) == index)
            answer = detector.fields(index);
        const std::optional<QList<FieldGuess>> guesses =
            answer ? decodeFieldGuesses(*answer) : std::nullopt;
        // Reached when the detector didn't open, the page moved, or the answer couldn't be
        // decoded. A page where nothing was found is not a failure.
        if (!guesses) {
            result.failedPages << index;
            continue;
        }
        found.append({index, page, *guesses});
    }
    if (!self)
        co_return result;

    // addFormField() reads the kind from this member, so the loop below switches it for each guess
    // and the person's own choice is put back afterwards.
    const FieldKind remembered = m_fieldKind;
    {
        auto group = UndoManager::group(m_undo, tr("Detect Fields"));
        for (const auto& [index, page, guesses] : std::as_const(found)) {
            // The page may have gone while later pages were awaited. One that only moved still
            // gets its fields, since they are added to the page itself and not to its index.
            if (pdf().indexOf(page) < 0) {
                result.failedPages << index;
                continue;
            }
            for (const FieldGuess& guess : guesses) {
                // Any kind other than "checkbox" becomes a text field.
                const FieldKind kind = guess.kind == QStringLiteral("checkbox") ? FieldKind::checkbox
                                                                                : FieldKind::text;
                if (m_fieldKind != kind)
                    setFieldKind(kind);
                addFormField(page, guess.name, toRect(guess.rect));
                ++result.added;
            }
        }
    }
    if (m_fieldKind != remembered)
        setFieldKind(remembered);
    // addFormField() selects what it adds, which would leave the last detected field selected.
    if (m_selected)
        setSelected(std::nullopt);
    co_return result;
}

// A field edit: the new value goes in, and when it differs from the old one the step that
// writes the old one back through the same call is registered (which, while undoing, is the redo).
template <class Value, class Write>
void DocState::fillField(const pdf::Page& page, int fieldObject, const Value& value, Write write)
{
    // The setter must return the value the field held before the write: the comparison and the
    // undo both rest on it.
    const Value old = write(page, fieldObject, value);
    if (old == value)
        return;
    if (UndoManager* undo = m_undo) {
        undo->registerUndo(this, [this, page, fieldObject, old, write] {
            try {
                fillField(page, fieldObject, old, write);
            } catch (const Failure&) {
                // The field went away with its page; there is nothing left to put back.
            }
        });
        undo->setActionName(tr("Fill In Form"));
    }
    annotationsChanged(page);
}

void DocState::fillInField(const pdf::Page& page, int fieldObject, const QString& text)
{
    fillField(page, fieldObject, text, [](const pdf::Page& p, int o, const QString& v) {
        return pdf::setFieldText(p, o, v);
    });
}

void DocState::chooseFieldOption(const pdf::Page& page, int fieldObject, const QString& option)
{
    fillField(page, fieldObject, option, [](const pdf::Page& p, int o, const QString& v) {
        return pdf::setFieldChoice(p, o, v);
    });
}

void DocState::checkField(const pdf::Page& page, int fieldObject, bool on)
{
    fillField(page, fieldObject, on,
              [](const pdf::Page& p, int o, bool v) { return pdf::setFieldChecked(p, o, v); });
}

QList<pdf::FormField> DocState::formWidgets(int first, int last) const
{
    QList<pdf::FormField> widgets;
    const pdf::Document document = pdf();
    // The end is exclusive and both ends are cut to the document: -3 to 99 in a document of 5
    // pages reads pages 0 to 4.
    for (int i = std::max(first, 0); i < std::min(last, document.pageCount()); ++i) {
        try {
            for (const pdf::FormField& field : pdf::formFields(document.page(i))) {
                if (!field.name().isEmpty())
                    widgets << field;
            }
        } catch (const Failure&) {
            // A page that can't be read contributes nothing.
        }
    }
    return widgets;
}

void DocState::setWidgetValue(const pdf::FormField& widget, const QString& value)
{
    const pdf::Annotation annotation = widget.widget();
    const pdf::Page& page = annotation.page();
    // The field is addressed by page and object number from here on, and the undo step keeps these
    // two to find it again.
    const int object = annotation.objectNumber();
    switch (widget.type()) {
    case pdf::FieldType::CheckBox:
    case pdf::FieldType::RadioButton:
        // Switched on, a box takes its own on-state name, whatever the form calls it.
        checkField(page, object, isOnWord(value));
        break;
    case pdf::FieldType::ComboBox:
    case pdf::FieldType::ListBox:
        chooseFieldOption(page, object, value);
        break;
    case pdf::FieldType::Text:
        fillInField(page, object, value);
        break;
    default:
        // Push buttons and signature fields hold no typed value.
        break;
    }
}

int DocState::fillFromMyDetails()
{
    const MyDetails details = loadMyDetails();
    // Leaves before the group is opened, so neither missing details nor held edits touch the
    // history.
    if (details.isEmpty() || editsHeld())
        return 0;
    int filled = 0;
    // A group that registers nothing leaves no step behind.
    UndoManager::Group group = UndoManager::group(m_undo, tr("Fill Form"));
    for (const pdf::FormField& widget : formWidgets(0, pageCount())) {
        try {
            // Only empty, writable text fields are filled, so what the person typed is kept and a
            // second run passes over fields filled by the first.
            if (widget.type() != pdf::FieldType::Text || widget.isReadOnly() ||
                !widget.value().isEmpty())
                continue;
            const std::optional<QString> value = details.valueForField(widget.name());
            if (!value)
                continue;
            setWidgetValue(widget, *value);
            // Counted after the write: a setter that throws skips this line, and the loop goes on
            // with the next field.
            ++filled;
        } catch (const Failure&) {
            // A field that can't be written keeps what it had.
        }
    }
    group.end();
    return filled;
}

} // namespace parvel
