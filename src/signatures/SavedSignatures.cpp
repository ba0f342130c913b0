#include "signatures/SavedSignatures.h"

#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "inspector/Inspector.h"
#include "signatures/SignatureAnnotation.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureSheet.h"
#include "signatures/SignatureStore.h"
#include "signatures/SignLook.h"
#include "window/DocumentSheets.h"

#include <QPointer>

namespace parvel {

void installSavedSignatures()
{
    DocumentSheets::install(QStringLiteral("wantsSignature"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                QPointer<DocState> target(&state);
                                return new SignatureSheet(
                                    [target](const QImage& image) {
                                        if (target)
                                            DocumentSheets::signatureDone(*target, image);
                                    },
                                    parent);
                            });
    Inspector::installToolPanel(Mark::sign, [](DocState& state, QWidget* parent) -> QWidget* {
        return new SignaturePicker(state, parent);
    });
    CanvasView::setSignaturePlacement(
        {applySignLook, [](const pdf::Page& page, const QRectF& bounds, const QImage& image) {
             return SignatureAnnotation::forPicture(image)->add(page, bounds);
         }});
    DocState::setSignatureRedraw(SignatureAnnotation::redraw);
    DocState::setNewestSavedSignature([] { return SignatureStore::shared().newest(); });
    // A picture dropped on the canvas that is one of the saved signatures takes the chosen look.
    CanvasServices::Hooks canvas = CanvasServices::hooks();
    canvas.savedSignatures = [] { return SignatureStore::shared().items(); };
    canvas.applySignLook = [](const QImage& image) { return applySignLook(image); };
    CanvasServices::install(std::move(canvas));
}

} // namespace parvel
