/*
 * Connects sending and the account's files to the running program. The default services are built
 * from the shared settings, the engine and the platform's mail and share functions; installSending
 * then adds the application's hooks to the shared service objects and registers builders for the
 * toolbar buttons and the sheet. shareDocument later reads the same shared SendServices, so what
 * was installed there decides what it can show.
 */
#include "sharing/send/InstallSending.h"

#include "engine/Engine.h"
#include "platform/Settings.h"
#include "sharing/send/MyFilesSheet.h"
#include "sharing/send/SendChoice.h"
#include "sharing/send/Sending.h"
#include "sharing/send/ShareMenu.h"
#include "window/DocumentSheets.h"
#include "window/WindowParts.h"

#include <QCoreApplication>
#include <QHBoxLayout>

namespace parvel {

SendServices SendServices::defaults()
{
    SendServices services;
    services.settings = &Settings::shared();
    // Only the engine of this computer: what the choice works out never leaves it.
    const Runner::Places standard = Runner::Places::standard();
    // The lambda captures nothing, which matters because it is a coroutine: captures live in the
    // closure object, not in the coroutine frame, and could be gone when it resumes.
    services.here.waitReady = []() -> QCoro::Task<void> {
        Engine& engine = Engine::shared();
        engine.start();
        auto ready = engine.waitReady();
        co_await std::move(ready);
    };
    services.here.engineTools = standard.engineTools;
    services.here.runInEngine = standard.runInEngine;
    services.here.cancelInEngine = standard.cancelInEngine;
    services.composeMail = [](const QString& file, const QString& subject) {
        composeMailWithAttachment(file, subject);
    };
    // Inside a member of SendServices the plain name finds the field showSharePicker, so the free
    // function needs its namespace in front.
    services.showSharePicker = [](const QString& file, DocState& state) {
        parvel::showSharePicker(file, state);
    };
    services.openWith = openWithChooser;
    return services;
}

void installSending(SendingHooks hooks)
{
    SendServices& services = SendServices::shared();
    services.document = std::move(hooks.document);
    services.reveal = std::move(hooks.reveal);
    MyFilesServices::shared().openDocument = std::move(hooks.openDocument);

    WindowParts::install(WindowPart::sendButtons,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             auto* pair = new QWidget(parent);
                             pair->setObjectName(QStringLiteral("sendButtons"));
                             auto* row = new QHBoxLayout(pair);
                             row->setContentsMargins(0, 0, 0, 0);
                             row->setSpacing(4);
                             row->addWidget(new SendButton(state, true, pair));
                             row->addWidget(new SendButton(state, false, pair));
                             return pair;
                         });
    DocumentSheets::install(QStringLiteral("showMyFiles"),
                            [](DocState& state, const QString&, QWidget* parent) -> QDialog* {
                                return new MyFilesSheet(&state, parent);
                            });
    // A mail app may read its attachment long after the message was opened; the copies stay
    // for as long as Parvel runs.
    static bool clearsAtQuit = false;
    // std::exchange sets the flag on the first call even if no application object exists yet, so
    // that call has to come after QCoreApplication is built; later calls don't connect again.
    if (!std::exchange(clearsAtQuit, true) && QCoreApplication::instance())
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                         [] { SendCopies::removeAll(); });
}

void shareDocument(DocState& state)
{
    // No file to send ends the action here, without a message.
    const std::optional<QString> file = fileURLToSend(state);
    if (!file)
        return;
    const SendServices& services = SendServices::shared();
    if (services.showSharePicker)
        services.showSharePicker(*file, state);
}

} // namespace parvel
