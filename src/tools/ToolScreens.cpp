/*
 * Connects the tool screens to the rest of the program at start-up and asks the person before
 * files go to the server. installToolScreens() registers functions that build a sheet when its
 * name is asked for, and hands currentBearer and askServerConsent over as callbacks, so nothing is
 * built or asked during the call itself. The settings are captured by reference and must outlive
 * the registered functions. installToolResults() passes the application's hooks on to the tools
 * sheet and the web tool windows.
 */
#include "tools/ToolScreens.h"

#include "cloud/PDFAccount.h"
#include "tools/BatchSheet.h"
#include "tools/Compressor.h"
#include "tools/EditorWindows.h"
#include "tools/ToolsMode.h"
#include "tools/ToolsSheet.h"
#include "window/DocumentSheets.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

#include <qcoro/qcorosignal.h>

namespace parvel {

namespace {

// The session is reached only when a token is first asked for, so start-up doesn't read the
// keyring for it. The session hands out short-lived access tokens only, renewed when due.
QCoro::Task<std::optional<QString>> currentBearer()
{
    // The task is kept in a local, so it lives in this coroutine's frame until the await is over.
    auto bearer = PDFAccount::shared().session().currentBearer();
    co_return co_await std::move(bearer);
}

} // namespace

// Reads the job only before the first suspension, so the reference need not stay valid while the
// question is on screen.
QCoro::Task<Runner::ServerConsent> askServerConsent(const Runner::Job& job)
{
    QStringList names;
    for (const QString& input : job.inputs)
        names << QFileInfo(input).fileName();
    // A single input is named, “a.pdf”; three inputs read "3 files". The size check also keeps
    // first() from being called on an empty list.
    const QString files = names.size() == 1
                              ? QStringLiteral("“%1”").arg(names.first())
                              : QCoreApplication::translate("ToolScreens", "%n files", nullptr,
                                                            int(names.size()));
    // The box is a child of the active window and goes with it if that window is destroyed while
    // the question is open. The QPointer then turns null, which is checked after the await.
    QPointer<QMessageBox> box = new QMessageBox(
        QMessageBox::Question, QCoreApplication::translate("ToolScreens", "Run it on our server?"),
        QCoreApplication::translate("ToolScreens", "“%1” couldn't be done on this computer.")
            .arg(job.tool.localizedName()),
        QMessageBox::NoButton, QApplication::activeWindow());
    box->setInformativeText(
        QCoreApplication::translate("ToolScreens",
                                    "Parvel can upload %1 to our server, run the tool there and "
                                    "bring the result back.")
            .arg(files));
    box->setTextFormat(Qt::PlainText);
    QPushButton* send = box->addButton(
        QCoreApplication::translate("ToolScreens", "Send to Our Server"), QMessageBox::AcceptRole);
    QPushButton* keep = box->addButton(QCoreApplication::translate("ToolScreens", "Keep It Here"),
                                       QMessageBox::RejectRole);
    // Return and Escape both choose to keep the files here, so sending takes a deliberate press of
    // the other button.
    box->setDefaultButton(keep);
    box->setEscapeButton(keep);
    box->setCheckBox(
        new QCheckBox(QCoreApplication::translate("ToolScreens", "Remember my choice"), box));
    // open() returns at once and the event loop goes on; the coroutine sleeps until the box
    // reports that it has finished.
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    // If the box is gone by then, the answer keeps the values it was constructed with. The tick is
    // passed on with either button, so a refusal can be remembered too.
    Runner::ServerConsent answer;
    if (box) {
        answer.allow = box->clickedButton() == send;
        answer.remember = box->checkBox()->isChecked();
        // The coroutine may resume from inside the box's own signal, so the box is deleted later
        // and not on the spot.
        box->deleteLater();
    }
    co_return answer;
}

void installToolScreens(Settings& settings)
{
    installToolsMode(settings);
    SharedTools::shared().setServerConsent(askServerConsent);
    SharedTools::shared().setTokenSource(currentBearer);
    EditorWindows::shared().setToken(currentBearer);
    DocumentSheets::install(QStringLiteral("showBatch"),
                            [&settings](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                // The shared tools are set up when the sheet is asked for, not at
                                // start-up.
                                SharedTools::shared().setUp(settings);
                                auto* sheet = new BatchSheet(settings, parent);
                                sheet->setStartFolder(DocumentSheets::dialogFolder(state));
                                return sheet;
                            });
    DocumentSheets::install(
        QStringLiteral("showTools"),
        [&settings](DocState& state, const QString& name, QWidget* parent) -> QDialog* {
            return new ToolsSheet(state, name, settings, parent);
        });
}

void installToolResults(ToolResultHooks hooks)
{
    ToolsSheet::hooks().openFile = std::move(hooks.openFile);
    // Copied here because the same function is moved into the lambda below; moving it twice would
    // leave one of the two places empty.
    ToolsSheet::hooks().reveal = hooks.reveal;
    // The web tool windows report one path at a time, while the hook takes a list, so each path is
    // wrapped in a list of one.
    EditorWindows::shared().setReveal(
        [reveal = std::move(hooks.reveal)](const QString& path) { reveal({path}); });
}

} // namespace parvel
