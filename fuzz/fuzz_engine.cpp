// The page-text engine's commands. An input is a JSON list of commands, each a list of the
// command's name and its arguments, run in order on a fresh engine holding one fixed document:
//   [["lines", 0], ["replace", 0, "l0-3", "New words", null]]
// The engine answers text or throws EngineError; a crash, a sanitizer report or another
// exception is a finding (the engine's worker turns a std::exception into a failed call, so
// those are tolerated too).

#include "FuzzDocuments.h"
#include "textengine/PageTextEngine.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

using json = nlohmann::json;

namespace {

const std::string& documentBase64()
{
    static const std::string b64 = parvel::fuzz::engineDocument().toBase64().toStdString();
    return b64;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const json input = json::parse(data, data + size, nullptr, false);
    if (!input.is_array() || input.size() > 16)
        return 0;
    parvel::PageTextEngine engine;
    engine.run(QStringLiteral("open"), json::array({documentBase64()}));
    for (const json& call : input) {
        if (!call.is_array() || call.empty() || !call[0].is_string())
            continue;
        const QString command = QString::fromStdString(call[0].get<std::string>());
        json args = json::array();
        for (size_t i = 1; i < call.size(); ++i)
            args.push_back(call[i]);
        try {
            engine.run(command, args);
        } catch (const parvel::Failure&) {
        } catch (const std::exception&) {
        }
    }
    return 0;
}
