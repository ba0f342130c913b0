#pragma once

#include <QImage>
#include <QString>

namespace parvel {

class DocState;

// Which stamp a document's person chose last, so that the Stamp tool places that stamp and not a
// signature picked for the Sign tool, and the stamp panel can show the chosen tile again after
// it redraws its images. The key names the stamp.
// Sets the document's picture to the stamp's image and remembers it as the chosen stamp.
void chooseStampPicture(DocState& state, const QString& key, const QImage& image);
// The chosen stamp's key while the document's picture is still that stamp; empty otherwise.
QString chosenStampKey(const DocState& state);
// Whether `image` is the stamp chosen last for the document.
bool isChosenStamp(const DocState& state, const QImage& image);

} // namespace parvel
