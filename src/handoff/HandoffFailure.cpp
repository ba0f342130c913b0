/*
 * Chooses the translated message for each kind of failure; the `Failure` constructor passes it to
 * the base class.
 */
#include "handoff/HandoffFailure.h"

#include <QCoreApplication>

namespace parvel::Handoff {

QString Failure::messageFor(Kind kind, const QString& text)
{
    // There is no `QObject` here to supply a translation context, so "Handoff" is named
    // explicitly.
    const auto tr = [](const char* source) {
        return QCoreApplication::translate("Handoff", source);
    };
    switch (kind) {
    case Kind::streamFailed:
        // Only this kind uses `text`; an empty one falls back to a general sentence.
        return text.isEmpty() ? tr("The connection to the other device failed.") : text;
    case Kind::notParvel:
    case Kind::badName:
    case Kind::tooLarge:
        return tr("What came over wasn't a PDF from Parvel.");
    case Kind::timedOut:
        return tr("The other device stopped answering.");
    case Kind::closedEarly:
        return tr("The connection closed before the whole PDF came over.");
    case Kind::noStreams:
        return tr("The other device couldn't be reached.");
    case Kind::nothingToSend:
        return tr("This PDF couldn't be read to send it.");
    }
    return {};
}

} // namespace parvel::Handoff
