#pragma once

#include "ai/AIAssistant.h"
#include "cloud/CloudEmulator.h"
#include "cloud/CloudEnvironment.h"
#include "document/DocState.h"
#include "document/DocStateFixture.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "platform/Settings.h"
#include "textengine/AwaitTask.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <QCoroTask>

#include <memory>

namespace parvel::test {

// A document state over a PDF built in code, with its own undo manager and a recording view.
struct OpenState {
    explicit OpenState(const QByteArray& pdf)
        : state(PDFFile::read(pdf, QStringLiteral("test.pdf")))
    {
        state.setView(&view);
        state.setUndo(&undo);
    }
    DocState state;
    FakeView view;
    UndoManager undo;
};

// One paragraph per page, in a font the text engine can rewrite.
inline QByteArray paragraphPages(const QStringList& texts)
{
    fixtures::PdfBuilder builder;
    for (const QString& text : texts) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 700, text.toStdString(), 12, fixtures::Font::DejaVuSans});
        builder.addPage(page);
    }
    return builder.build();
}

// Each test starts from a quiet emulator, requests built for it and settings as never set.
class AssistantTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        emulator().reset();
        CloudEnvironment environment;
        const QUrl base = emulator().baseURL();
        environment.baseURL = [base] { return base; };
        environment.preferredLanguages = [] { return QStringList{QStringLiteral("en-US")}; };
        environment.region = [] { return std::optional<QString>(); };
        setCloudEnvironment(environment);
        for (const char* key : {"aiUsesDetails", "aiOtherTabs", "myDetails"})
            Settings::shared().remove(QString::fromLatin1(key));
    }
    void TearDown() override { setCloudEnvironment(CloudEnvironment()); }

    static CloudEmulator& emulator() { return CloudEmulator::shared(); }

    // Hooks for a signed-in person whose token is "token-1"; questions are answered yes.
    static AIAssistant::Hooks signedInHooks()
    {
        AIAssistant::Hooks hooks;
        hooks.signedIn = [] { return true; };
        hooks.bearer = []() -> QCoro::Task<std::optional<QString>> {
            co_return QStringLiteral("token-1");
        };
        return hooks;
    }

    // The next reply of the assistant endpoint, exactly.
    void nextReply(const nlohmann::json& body, int status = 200)
    {
        emulator().addFault(
            {{"path", "/api/app/pdf-assistant"}, {"status", status}, {"body", body.dump()}});
    }

    // Asks as the panel does and waits until the turn is finished or failed.
    static void ask(AIAssistant& assistant, const QString& question)
    {
        ASSERT_EQ(assistant.send(question), AIAssistant::SendResult::sent);
        ASSERT_TRUE(waitUntil([&] { return !assistant.chat().busy(); }, 60000));
    }

    // The body of the newest assistant request the service had.
    nlohmann::json lastAssistantBody()
    {
        nlohmann::json last;
        for (const nlohmann::json& r : emulator().requests()) {
            if (r["path"] == "/api/app/pdf-assistant")
                last = r;
        }
        if (last.is_null())
            return last;
        return nlohmann::json::parse(last["body"].get<std::string>());
    }
    nlohmann::json lastAssistantRequest()
    {
        nlohmann::json last;
        for (const nlohmann::json& r : emulator().requests()) {
            if (r["path"] == "/api/app/pdf-assistant")
                last = r;
        }
        return last;
    }
};

} // namespace parvel::test
