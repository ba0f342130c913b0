#pragma once

#include "pdf/PageDrawing.h"
#include "pdf/TextEngineDocument.h"
#include "textengine/PageTextLayout.h"
#include "textengine/TextEngineTypes.h"

#include <QList>
#include <QRectF>

namespace parvel {

// What the form-field guesser looks at on one page.
struct FieldPage {
    int page = 0;
    QRectF box; // the media box
    const pdf::EnginePageContent* content = nullptr;
    const std::vector<LaidOutLine>* lines = nullptr;
    const pdf::PageDrawing* drawing = nullptr;
    QList<QRectF> widgets; // fields the page already has
};

// Guesses where a blank form wants its fields:
// - boxes: a small empty square is a check box, a wider empty box a text field;
// - rules: a free-standing horizontal line with room above it is a line to write on;
// - leaders: a run of underscores or dots in a line of text ("Name: ________");
// - labels: a short label ending in a colon with blank space after it.
// Each guess is named after the label it stands by. Nothing is guessed over an existing field,
// and guesses don't overlap. In page order: top to bottom, then left to right.
QList<FieldGuess> guessFields(const FieldPage& page);

} // namespace parvel

namespace parvel {

// The guesses for one page of the engine's document. Throws Failure.
QList<FieldGuess> guessFields(const pdf::TextEngineDocument& document, int page);

} // namespace parvel
