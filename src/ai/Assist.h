#pragma once

#include "ai/AIAction.h"
#include "ai/AIChat.h"
#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <nlohmann/json_fwd.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace parvel {

class DocState;
namespace pdf {
class Document;
class Page;
} // namespace pdf

// The exchange with the cloud service's assistant: what one question sends and what comes back.

// The request body. All nine keys are always sent.
struct AssistantBody {
    struct Item { // one text block, as the outline lists it
        QString id;
        int page = 0;
        QString text;
        double x = 0, top = 0, width = 0, height = 0, size = 0;
        bool bold = false;
    };
    struct Size {
        double w = 0, h = 0;
    };
    struct Field { // one form widget
        QString name;
        QString type; // "checkbox", "choice" or "text"
        QString value;
        int page = 0;
        QString label;
    };
    struct Entry { // history ("q", "a"), details (label, value) or another PDF ("name", "text")
        QString first;
        QString second;
    };

    QList<Item> outline;
    int pages = 0;
    QList<Size> pageSizes;
    QString question;
    QList<Entry> history; // q, a
    QString lang;
    QList<Field> fields;
    QList<Entry> me;     // label, value
    QList<Entry> others; // name, text

    nlohmann::json toJson() const;
};

// The caps that keep the request's size bounded.
struct AssistantLimits {
    static constexpr int historyTurns = 5;
    static constexpr int pages = 60;
    static constexpr int fields = 300;
    static constexpr int labelCharacters = 80;
    static constexpr int otherDocuments = 4;
    static constexpr int otherPages = 40;
    static constexpr int otherCharacters = 15000;
};

// The history entries of the turns before the last one (the one being asked), at most five,
// oldest first. The answer carries notes about the turn's changes.
QList<AssistantBody::Entry> assistantHistory(const QList<AIChat::Turn>& turns);
// The blocks in reading order: by page, higher on the page first, then from the left.
QList<AssistantBody::Item> assistantOutline(const QList<TextBlock>& blocks);
// The form widgets of the document, page by page, the first 300.
QList<AssistantBody::Field> assistantFormFields(const pdf::Document& document);
// The text beside a widget (160 points to its left), else just above it; none without text.
std::optional<QString> findFieldLabel(const pdf::Page& page, const QRectF& bounds);
// Another open PDF as the request lists it.
AssistantBody::Entry otherDocumentEntry(const DocState& state);
// The same from the document's name and pages; any thread.
AssistantBody::Entry otherDocumentEntry(const QString& name, const pdf::Document& pdf);
// The person's saved details that are not empty, under their labels ("postal code", …).
QList<AssistantBody::Entry> savedDetails();

struct AssistantRequest {
    AssistantBody body;
    std::optional<QString> bearer;
};

// Builds the body for the question. Reads the settings "aiUsesDetails" and "aiOtherTabs" and
// awaits `bearer` for the token. Never fails.
QCoro::Task<AssistantRequest>
buildAssistantBody(QList<AIChat::Turn> turns, QString question, QList<TextBlock> blocks,
                   const DocState& state,
                   std::function<QCoro::Task<std::optional<QString>>()> bearer);

struct AssistantReplyBytes {
    std::optional<int> status;
    QByteArray body;
};

// Posts the body to "api/app/pdf-assistant" under the service's base URL. Throws APIError
// (offline) when the transfer fails, or when a token would go somewhere unsafe.
QCoro::Task<AssistantReplyBytes> postAssistantRequest(AssistantBody body,
                                                      std::optional<QString> bearer);

struct AssistantReply {
    std::optional<QString> answer;
    QList<AIAction> actions;
};

// Decodes the reply. Throws AIDecodeError when the bytes are no valid reply, when it carries an
// "error" (whatever its text), or when the status is not 2xx and there is no answer.
AssistantReply readAssistantReply(const QByteArray& bytes, std::optional<int> status = 200);

} // namespace parvel
