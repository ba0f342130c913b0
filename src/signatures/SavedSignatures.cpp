/*
 * Hands callbacks for saved signatures to the document sheets, the inspector, the canvas, the
 * document state, the store and the picker, all in one start-up call. From then on a picture made
 * in the sheet reaches its document through signatureDone, and the canvas places one by applying
 * the chosen look and adding the result as an annotation. The call has to come before a picker is
 * built, because the picker's constructor decides which quick actions are enabled.
 */
#include "signatures/SavedSignatures.h"

#include "canvas/CanvasServices.h"
#include "cloud/PDFAccount.h"
#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "inspector/Inspector.h"
#include "signatures/SignatureAnnotation.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureSheet.h"
#include "signatures/SignatureStore.h"
#include "signatures/SignatureSync.h"
#include "signatures/SigningRecord.h"
#include "signatures/SignLook.h"
#include "window/DocumentSheets.h"

#include <QPointer>

namespace parvel {

void installSavedSignatures()
{
    DocumentSheets::install(QStringLiteral("wantsSignature"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                // The sheet's callback may outlive the document; the pointer is
                                // then null and the picture is dropped.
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
    // Only these two hooks change; the others go back as they were read.
    canvas.savedSignatures = [] { return SignatureStore::shared().items(); };
    canvas.applySignLook = [](const QImage& image) { return applySignLook(image); };
    CanvasServices::install(std::move(canvas));

    // The saved signatures follow the account: a pass after each save and delete (the store
    // starts those), and one when an account signs in, so that a computer newly signed in
    // gets the signatures made elsewhere.
    SignatureStore::setSyncPass(SignatureSync::run);
    Session& session = PDFAccount::shared().session();
    QObject::connect(&session, &Session::changed, &session, [&session] {
        // The user the last pass was started for. Signing in as A starts one pass, and further
        // changes while A stays signed in return early. Signing out clears the value, so A signing
        // in again starts another.
        static std::optional<QString> syncedFor;
        // Signed in without a loaded user counts as signed out, as there is no id to compare yet.
        const bool in = session.state() == Session::State::signedIn && session.me();
        const std::optional<QString> account = in ? std::optional(session.me()->user.id) : std::nullopt;
        if (account == syncedFor)
            return;
        syncedFor = account;
        if (account)
            SignatureStore::shared().sync();
    });

    // setQuickActions replaces the whole set, so the installed one is read first to keep its other
    // actions.
    SignaturePicker::QuickActions quick = SignaturePicker::installedQuickActions();
    quick.addSigningRecord = [](DocState& state) { SigningRecord::add(state); };
    SignaturePicker::setQuickActions(std::move(quick));
}

} // namespace parvel
