#pragma once

#include "document/FieldDetector.h"
#include "textengine/TextEngine.h"

namespace parvel {

// Field guesses from the page-text engine's "fields".
class EngineFieldDetector : public FieldDetector {
public:
    explicit EngineFieldDetector(TextEngine& engine = TextEngine::shared()) : m_engine(engine) {}

    QCoro::Task<> open(DocState& state) override;
    std::optional<QByteArray> fields(int pageIndex) override;

private:
    TextEngine& m_engine;
    std::optional<TextEngine::Revision> m_revision; // what the last open asked the engine to hold
};

} // namespace parvel
