#pragma once

#include "textengine/TextEngineTypes.h"

#include <QByteArray>
#include <QList>
#include <QRectF>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace parvel {

class DocState;

// The engine's JSON list of guesses; none when the text is not such a list. Guesses whose
// rectangle is not finite, empty or far outside any page are dropped.
std::optional<QList<FieldGuess>> decodeFieldGuesses(const QByteArray& json);

// Where field guesses come from: the text engine, or a stand-in in tests.
class FieldDetector {
public:
    virtual ~FieldDetector() = default;
    // Makes the engine hold the state's document at its current revision; throws when the
    // engine cannot read it.
    virtual QCoro::Task<> open(DocState& state) = 0;
    // The engine's "fields" answer for the page of the document just opened; none when it
    // answered nothing.
    virtual std::optional<QByteArray> fields(int pageIndex) = 0;
};

} // namespace parvel
