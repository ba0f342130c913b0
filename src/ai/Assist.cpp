/*
 * Turns a question and the open document into one JSON request, posts it and decodes what comes
 * back. buildAssistantBody gathers history, page sizes and outline on the calling thread, then
 * form fields and other open PDFs on a worker, then the saved details and the token.
 * postAssistantRequest serializes that body and returns the status and bytes undecoded, which
 * readAssistantReply turns into an answer and actions or an AIDecodeError. A pdf::Error raised
 * while pages are read is caught along the way, so a damaged page shortens the request instead of
 * failing the question.
 */
#include "ai/Assist.h"

#include "cloud/AppJSONPost.h"
#include "cloud/CloudEnvironment.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/MyDetails.h"
#include "pdf/Document.h"
#include "pdf/Error.h"
#include "pdf/PageForms.h"
#include "pdf/Selection.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/OutsideJson.h"

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QVariantMap>

#include <QtConcurrent>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <algorithm>

namespace parvel {

namespace {

using nlohmann::json;

// nlohmann::json expects its strings in UTF-8, which toStdString gives whatever the system's
// locale is.
std::string utf8(const QString& text)
{
    return text.toStdString();
}

// Writes each pair as an object under the two given keys, so one Entry type serves the history (q,
// a) and the other documents (name, text). The list's order is kept.
json entries(const QList<AssistantBody::Entry>& list, const char* first, const char* second)
{
    json out = json::array();
    for (const AssistantBody::Entry& e : list)
        out.push_back({{first, utf8(e.first)}, {second, utf8(e.second)}});
    return out;
}

constexpr int kTimeoutMs = 120 * 1000;

} // namespace

// Each list starts as an explicit array or object, so a body without fields or details still sends
// [] and {}, where a default json value would send null.
json AssistantBody::toJson() const
{
    json items = json::array();
    for (const Item& i : outline) {
        items.push_back({{"id", utf8(i.id)},
                         {"page", i.page},
                         {"text", utf8(i.text)},
                         {"x", i.x},
                         {"top", i.top},
                         {"width", i.width},
                         {"height", i.height},
                         {"size", i.size},
                         {"bold", i.bold}});
    }
    json sizes = json::array();
    for (const Size& s : pageSizes)
        sizes.push_back({{"w", s.w}, {"h", s.h}});
    json fieldList = json::array();
    for (const Field& f : fields) {
        fieldList.push_back({{"name", utf8(f.name)},
                             {"type", utf8(f.type)},
                             {"value", utf8(f.value)},
                             {"page", f.page},
                             {"label", utf8(f.label)}});
    }
    json details = json::object();
    // The details become one object keyed by label: if two entries share a label, the later value
    // replaces the earlier one.
    for (const Entry& e : me)
        details[utf8(e.first)] = utf8(e.second);
    return {{"outline", items},
            {"pages", pages},
            {"pageSizes", sizes},
            {"question", utf8(question)},
            {"history", entries(history, "q", "a")},
            {"lang", utf8(lang)},
            {"fields", fieldList},
            {"me", details},
            {"others", entries(others, "name", "text")}};
}

// With 8 turns, earlier is 7 and first is 2, so turns 2 to 6 go out. With 0 or 1 turns both bounds
// are 0 and the history is empty; std::max keeps them from going negative.
QList<AssistantBody::Entry> assistantHistory(const QList<AIChat::Turn>& turns)
{
    QList<AssistantBody::Entry> out;
    const qsizetype earlier = std::max<qsizetype>(0, turns.size() - 1);
    const qsizetype first = std::max<qsizetype>(0, earlier - AssistantLimits::historyTurns);
    for (qsizetype i = first; i < earlier; ++i) {
        const AIChat::Turn& turn = turns[i];
        // The notes are added to a copy, so the service learns what a turn changed and whether
        // that still stands, while the chat keeps its own text.
        QString a = turn.a;
        if (!turn.log.isEmpty())
            a += QStringLiteral("\n[Changes made: ") + turn.log + QStringLiteral("]");
        if (turn.undone)
            a += QStringLiteral("\n[The user brought these changes back: they are undone.]");
        out.append({turn.q, a});
    }
    return out;
}

QList<AssistantBody::Item> assistantOutline(const QList<TextBlock>& blocks)
{
    QList<TextBlock> sorted = blocks;
    // Page coordinates grow upwards, so the larger top comes first: on one page, 700 goes before
    // 650. Tops are compared exactly, so x decides only between blocks with equal tops, and the
    // stable sort leaves full ties in the order they came.
    std::stable_sort(sorted.begin(), sorted.end(), [](const TextBlock& a, const TextBlock& b) {
        if (a.page != b.page)
            return a.page < b.page;
        if (a.top != b.top)
            return a.top > b.top;
        return a.x < b.x;
    });
    QList<AssistantBody::Item> out;
    out.reserve(sorted.size());
    for (const TextBlock& b : sorted)
        out.append({b.id, b.page, b.text, b.x, b.top, b.width, b.height, b.size, b.bold});
    return out;
}

// Moves the widget's own rectangle twice and returns the untrimmed text of the first place that
// holds any. A widget at x 200 to 360, y 500 to 520 is searched at x 40 to 200, y 498 to 522, then
// at x 200 to 360, y 522 to 542. A pdf::Error ends the search without a label.
std::optional<QString> findFieldLabel(const pdf::Page& page, const QRectF& bounds)
{
    try {
        // To the left first, where a label usually stands, a little taller than the widget.
        QRectF left = bounds.translated(-160, 0);
        left.adjust(0, -2, 0, 2);
        const pdf::Selection beside = pdf::Selection::inRect(page, left);
        if (!beside.isEmpty())
            return beside.string();
        // Else the strip just above the widget.
        const QRectF above = bounds.translated(0, bounds.height() + 2);
        const pdf::Selection over = pdf::Selection::inRect(page, above);
        if (!over.isEmpty())
            return over.string();
    } catch (const pdf::Error&) {
    }
    return std::nullopt;
}

// The cap is tested per page and again per widget, so one crowded page can't exceed it and no
// further page is opened once it is reached. If the page count can't be read, the list is empty.
QList<AssistantBody::Field> assistantFormFields(const pdf::Document& document)
{
    using Kind = pdf::PageForms::FieldKind;
    QList<AssistantBody::Field> out;
    int count = 0;
    try {
        count = document.pageCount();
    } catch (const pdf::Error&) {
        return out;
    }
    for (int index = 0; index < count && out.size() < AssistantLimits::fields; ++index) {
        pdf::Page page;
        pdf::PageForms forms;
        try {
            page = document.page(index);
            forms = pdf::PageForms::read(page);
        } catch (const pdf::Error&) {
            continue; // an unreadable page has no fields to tell about
        }
        for (const pdf::PageForms::Field& w : forms.fields) {
            if (out.size() >= AssistantLimits::fields)
                break;
            AssistantBody::Field f;
            f.name = w.name;
            // The request knows three types, so the three button kinds share "checkbox" and carry
            // their checked state as "Yes" or an empty value. Other widgets send the value they
            // hold.
            const bool button = w.kind == Kind::CheckBox || w.kind == Kind::RadioButton ||
                                w.kind == Kind::PushButton;
            f.type = button                   ? QStringLiteral("checkbox")
                     : w.kind == Kind::Choice ? QStringLiteral("choice")
                                              : QStringLiteral("text");
            f.value = button ? (w.checked ? QStringLiteral("Yes") : QString()) : w.value;
            // The page goes out as its index, so the first page is 0.
            f.page = index;
            // The characters nearest the widget are the last ones of the text beside it.
            const QString label = findFieldLabel(page, w.rect).value_or(QString()).trimmed();
            f.label = label.right(AssistantLimits::labelCharacters);
            out.append(f);
        }
    }
    return out;
}

namespace {

// Keeps the file's extension. A document without a file name is listed as "PDF", so the entry's
// name is not empty.
QString entryName(const DocState& state)
{
    const QString name = state.fileURL() ? state.fileURL()->fileName() : QString();
    return name.isEmpty() ? QStringLiteral("PDF") : name;
}

} // namespace

// The try surrounds the whole loop: a page that fails ends the reading there, and the texts
// gathered before it are kept. Empty pages are left out, and the character cut comes after the
// joining, so the newlines count towards it.
AssistantBody::Entry otherDocumentEntry(const QString& name, const pdf::Document& pdf)
{
    AssistantBody::Entry e;
    e.first = name;
    QStringList texts;
    try {
        const int pages = std::min(pdf.pageCount(), AssistantLimits::otherPages);
        for (int i = 0; i < pages; ++i) {
            const QString text = pdf.page(i).text();
            if (!text.isEmpty())
                texts << text;
        }
    } catch (const pdf::Error&) {
    }
    e.second = texts.join(QLatin1Char('\n')).left(AssistantLimits::otherCharacters);
    return e;
}

// Reads the pages on the calling thread. buildAssistantBody takes the name beforehand and calls
// the other overload on its worker instead.
AssistantBody::Entry otherDocumentEntry(const DocState& state)
{
    return otherDocumentEntry(entryName(state), state.pdf());
}

QList<AssistantBody::Entry> savedDetails()
{
    QList<AssistantBody::Entry> out;
    for (const auto& [label, value] : loadMyDetails().labelledValues())
        out.append({label, value});
    return out;
}

// state is a reference and is used only before the first co_await, so closing the document while
// the worker runs leaves nothing dangling here; keep new uses of it above that point. The other
// arguments are taken by value because the coroutine frame has to own them across the waits.
QCoro::Task<AssistantRequest>
buildAssistantBody(QList<AIChat::Turn> turns, QString question, QList<TextBlock> blocks,
                   const DocState& state,
                   std::function<QCoro::Task<std::optional<QString>>()> bearer)
{
    AssistantRequest request;
    AssistantBody& body = request.body;
    body.history = assistantHistory(turns);

    const int pageCount = state.pageCount();
    // Only the sizes are capped, while body.pages carries the full count: a 200-page file sends 60
    // sizes and pages 200.
    const int sized = std::clamp(pageCount, 0, AssistantLimits::pages);
    for (int i = 0; i < sized; ++i) {
        AssistantBody::Size size;
        try {
            const QRectF box = state.pdf().page(i).cropBox();
            size = {box.width(), box.height()};
        } catch (const pdf::Error&) {
        }
        // A page whose crop box can't be read is still appended, as 0 by 0, so that a position in
        // pageSizes remains the page's index.
        body.pageSizes.append(size);
    }
    body.outline = assistantOutline(blocks);
    body.pages = pageCount;
    body.question = question;
    body.lang = appLanguageCode(cloudEnvironment().preferredLanguages());

    // The fields' labels and the other documents' text are read on a worker: reading a page
    // decodes its content, which a hostile page makes long.
    QList<std::pair<QString, pdf::Document>> others;
    if (settingBool(Settings::shared(), SettingKeys::aiOtherTabs)) {
        // The registry and the DocStates are read here, before the worker starts, which then gets
        // names and documents instead of DocState pointers. The document asked about is skipped
        // before the cap is tested, so it doesn't use up one of the four places.
        for (DocState* other : DocRegistry::boxes()) {
            if (other == &state)
                continue;
            if (others.size() >= AssistantLimits::otherDocuments)
                break;
            others.append({entryName(*other), other->pdf()});
        }
    }
    // Carries both results back through one future, so a single wait covers the reading of fields
    // and other documents.
    struct Read {
        QList<AssistantBody::Field> fields;
        QList<AssistantBody::Entry> others;
    };
    // Named first: temporaries inside a co_await expression are destroyed twice by this compiler.
    QFuture<Read> reading = QtConcurrent::run([pdf = state.pdf(), others] {
        Read read;
        read.fields = assistantFormFields(pdf);
        for (const auto& [name, document] : others)
            read.others.append(otherDocumentEntry(name, document));
        return read;
    });
    // Whether the saved details are sent depends on body.fields, so that decision has to come
    // after this wait.
    Read read = co_await reading;
    body.fields = std::move(read.fields);
    body.others = std::move(read.others);

    // The person's details help fill a form in; a document without fields gets none of them.
    if (settingBool(Settings::shared(), SettingKeys::aiUsesDetails) && !body.fields.isEmpty())
        body.me = savedDetails();

    // An empty function leaves the bearer unset. The token is asked for last, when the body is
    // complete, so it doesn't age while the pages are read.
    if (bearer)
        request.bearer = co_await bearer();
    co_return request;
}

// Takes the body and the token by value, since the coroutine has to own them while the transfer
// runs. The status is not judged here: readAssistantReply does that, because an answer can count
// even with a failed status.
QCoro::Task<AssistantReplyBytes> postAssistantRequest(AssistantBody body,
                                                      std::optional<QString> bearer)
{
    auto posting = postAppJSON(QStringLiteral("api/app/pdf-assistant"),
                               QByteArray::fromStdString(body.toJson().dump()), std::move(bearer),
                               kTimeoutMs);
    const APIReply reply = co_await posting;
    co_return AssistantReplyBytes{reply.status, reply.body};
}

// Checks the JSON, the answer, the error, the actions and last the status, and throws at the first
// that fails, so the caller gets a whole reply or none. An absent key and a null one are treated
// alike.
AssistantReply readAssistantReply(const QByteArray& bytes, std::optional<int> status)
{
    const json value = parseOutsideJson(bytes);
    if (value.is_discarded())
        throw AIDecodeError("The reply is not JSON.");
    if (!value.is_object())
        throw AIDecodeError("The reply is not a JSON object.");
    AssistantReply reply;
    const auto answer = value.find("answer");
    if (answer != value.end() && !answer->is_null()) {
        if (!answer->is_string())
            throw AIDecodeError("The reply's answer is not text.");
        reply.answer = QString::fromStdString(answer->get<std::string>());
    }
    // An error string ends the decoding even when an answer was read above, and its text does not
    // go into the exception.
    const auto error = value.find("error");
    if (error != value.end() && !error->is_null()) {
        if (!error->is_string())
            throw AIDecodeError("The reply's error is not text.");
        throw AIDecodeError("The service did not answer.");
    }
    const auto actions = value.find("actions");
    if (actions != value.end() && !actions->is_null()) {
        if (!actions->is_array())
            throw AIDecodeError("The reply's actions are not a list.");
        for (const json& a : *actions)
            reply.actions.append(decodeAIAction(a));
    }
    // A failed request whose body happens to be an object is no answer.
    const bool success = status && *status >= 200 && *status < 300;
    // An answer outweighs a failed status: 500 with an answer returns normally, while 500 with
    // only actions throws. A missing status counts as failed. A 200 with neither answer nor
    // actions gives an empty reply.
    if (!success && !reply.answer)
        throw AIDecodeError("The service failed without an answer.");
    return reply;
}

} // namespace parvel
