#pragma once

#include "handoff/HandoffStream.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace parvel {

// What goes to the phone: the document's name and its current bytes.
struct HandoffPayload {
    QString name;
    QByteArray data;
};

// Offers one document window's PDF to the phone. This system has no service that announces an
// activity to nearby devices, so advertising does nothing; once a transport hands over streams
// the phone opened, `send` puts the document on them.
class HandoffAdvertiser : public QObject {
    Q_OBJECT
public:
    static inline const QString activityType = QStringLiteral("com.ambrel.pdf.document");

    using QObject::QObject;

    // The document to send, asked for when the phone continues (main thread).
    std::function<std::optional<HandoffPayload>()> payload;
    // The text of a failed send, for the window's message line (main thread).
    std::function<void(const QString&)> onError;

    // Would make the document's activity current under `displayName`; nothing announces it here.
    void advertise(const QString& displayName);
    void invalidate();

    // Sends the payload over streams that the phone opened to the advertised activity. Both
    // streams are closed however it ends; a failure reaches `onError`.
    QCoro::Task<void> send(HandoffStreams streams,
                           const HandoffClock& clock = HandoffClock::system());
};

} // namespace parvel
