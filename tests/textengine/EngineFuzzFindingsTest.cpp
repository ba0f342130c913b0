// Command lists the engine's fuzz target found misbehaving, replayed on a small document: every
// command answers or is refused with an EngineError, and the engine still answers afterwards.
#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "textengine/PageTextEngine.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

TEST(EngineFuzzFindings, EveryCommandAnswersOrIsRefused)
{
    const auto findings = fuzzFindings(QStringLiteral("engine"));
    ASSERT_FALSE(findings.isEmpty());
    const std::string pdf = PdfBuilder().addNumberedPages(2).build().toBase64().toStdString();
    for (const auto& f : findings) {
        SCOPED_TRACE(f.name.toStdString());
        const json calls = json::parse(f.bytes.toStdString());
        PageTextEngine engine;
        engine.run(QStringLiteral("open"), json::array({pdf}));
        for (const json& call : calls) {
            json args = json::array();
            for (size_t i = 1; i < call.size(); ++i)
                args.push_back(call[i]);
            try {
                engine.run(QString::fromStdString(call[0].get<std::string>()), args);
            } catch (const EngineError&) {
            }
        }
        EXPECT_TRUE(engine.run(QStringLiteral("lines"), json::array({1})).contains("Page 2"));
    }
}

// Page numbers are checked before they become ints: one past int's range is refused like any
// page that isn't there.
TEST(EngineFuzzFindings, PageNumbersPastIntAreRefused)
{
    PageTextEngine engine;
    engine.run(QStringLiteral("open"),
               json::array({PdfBuilder().addNumberedPages(1).build().toBase64().toStdString()}));
    for (const double page : {1e308, -1e300, 2147483648.0, 0.5}) {
        try {
            engine.run(QStringLiteral("lines"), json::array({page}));
            ADD_FAILURE() << "accepted " << page;
        } catch (const EngineError& e) {
            EXPECT_TRUE(e.message().endsWith(QStringLiteral("doesn't exist."))) << page;
        }
    }
}
