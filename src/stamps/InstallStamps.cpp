/*
 * Registers the stamp and link features with the inspector, the document sheets and the canvas as
 * callbacks, so those parts can open a panel or sheet by mark or name. Each sheet factory builds
 * its dialog for the document it is given, and the two stamp sheets report back to that document
 * through a weak pointer.
 */
#include "stamps/InstallStamps.h"

#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/StampChoice.h"
#include "inspector/Inspector.h"
#include "pdf/Annotation.h"
#include "stamps/CompanyStampSheet.h"
#include "stamps/LinkSheet.h"
#include "stamps/NewStampSheet.h"
#include "stamps/StampLibrary.h"
#include "stamps/StampPicker.h"
#include "stamps/Stamps.h"
#include "window/DocumentSheets.h"

#include <QPointer>

namespace parvel {

void installStamps()
{
    Inspector::installToolPanel(Mark::stamp, [](DocState& state, QWidget* parent) -> QWidget* {
        return new StampPicker(state, parent);
    });
    DocumentSheets::install(
        QStringLiteral("showNewStamp"),
        [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
            // The sheet's callback may run after the document is gone, so it holds a QPointer and
            // tests it rather than keeping the reference.
            QPointer<DocState> target(&state);
            return new NewStampSheet(
                [target](const Stamps::Custom& stamp, const QImage& image) {
                    if (!target)
                        return;
                    // The new stamp is the first custom one: the key its tile has.
                    chooseStampPicture(*target, Stamps::Entry{stamp.text, image, 0}.key(), image);
                    // The picture is chosen first, so the Stamp tool starts with the new stamp
                    // already selected.
                    target->setMark(Mark::stamp);
                },
                NewStampSheet::defaultColors(), parent);
        });
    DocumentSheets::install(
        QStringLiteral("showCompanyStamp"),
        [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
            QPointer<DocState> target(&state);
            auto* sheet = new CompanyStampSheet(
                [target](const QImage& image) {
                    if (target)
                        DocumentSheets::companyStampDone(*target, image);
                },
                parent);
            // Set on the sheet after construction, since its constructor takes no folder.
            sheet->setStartFolder(DocumentSheets::dialogFolder(state));
            return sheet;
        });
    DocumentSheets::install(QStringLiteral("showLinkSheet"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                return new LinkSheet(state, parent);
                            });
    CanvasView::setStampImages([] { return Stamps::allStampImages(); });
    // Starts from the hooks already installed and changes two of them, so the others survive when
    // the whole set is installed again.
    CanvasServices::Hooks canvas = CanvasServices::hooks();
    canvas.saveAsSnippet = saveAnnotationAsStamp;
    canvas.repeatOnEveryPage = [](DocState& state, const pdf::Annotation& signature) {
        state.repeatOnEveryPage(signature);
    };
    CanvasServices::install(std::move(canvas));
}

} // namespace parvel
