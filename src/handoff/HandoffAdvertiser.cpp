/*
 * Takes the document from the `payload` callback, frames it with a header made of its cleaned name
 * and byte count, and writes it to the phone's streams in a background task. With nothing to send,
 * it closes the streams itself and reports that.
 */
#include "handoff/HandoffAdvertiser.h"

#include "handoff/HandoffFailure.h"
#include "handoff/HandoffFrame.h"
#include "handoff/HandoffTransfer.h"

#include <QPointer>

#include <memory>

namespace parvel {

void HandoffAdvertiser::advertise(const QString&) {}

void HandoffAdvertiser::invalidate() {}

QCoro::Task<void> HandoffAdvertiser::send(HandoffStreams streams, const HandoffClock& clock)
{
    // The window may go away while the transfer is suspended, so `onError` is reached only through
    // this guarded pointer.
    QPointer<HandoffAdvertiser> self(this);
    const std::optional<HandoffPayload> offered = payload ? payload() : std::nullopt;
    if (!offered || offered->data.isEmpty()) {
        streams.input->close();
        streams.output->close();
        if (onError)
            onError(Handoff::Failure::nothingToSend().message());
        co_return;
    }
    const QString name = cleanHandoffName(offered->name);
    const QByteArray header = makeHandoffHeader(name, std::uint64_t(offered->data.size()));
    // Shared ownership keeps the streams alive for the background work, while `clock` is only
    // referenced and must outlive it.
    auto shared = std::make_shared<HandoffStreams>(std::move(streams));
    // The task is made before it is awaited: GCC 12 destroys temporaries of an awaited
    // expression twice when the awaited task throws.
    QCoro::Task<void> sending = background([shared, header, pdf = offered->data, &clock] {
        sendHandoffFrame(*shared, header, pdf, clock);
    });
    std::optional<QString> failure;
    try {
        co_await std::move(sending);
    } catch (const Handoff::Failure& error) {
        failure = error.message();
    }
    if (failure && self && self->onError)
        self->onError(tr("The PDF couldn't be handed off: %1").arg(*failure));
}

} // namespace parvel
