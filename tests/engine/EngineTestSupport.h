/*
 * Turns the engine's coroutine interface into plain calls for tests. runJob blocks on runCaught,
 * which awaits the engine and sorts the exceptions it knows into an Outcome, so a test checks a
 * failure as a value and needs no try of its own. The Tool to run comes from the catalogue file,
 * with its captions reduced to English, or is a bare slug.
 */
#pragma once

#include "cloud/APIError.h"
#include "cloud/ToolCatalogue.h"
#include "engine/Engine.h"

#include <qcoro/qcorotask.h>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <optional>

namespace parvel::test {

// How one run ended: its outputs, or the error it threw.
struct Outcome {
    QStringList outputs;
    std::optional<APIError> error;
    bool cancelled = false;
    QString otherError;

    // Looks at the failures only, so a run that ends well with no outputs is still ok.
    bool ok() const { return !error && !cancelled && otherError.isEmpty(); }
    // Also empty for a cancelled run or another exception, not just for success.
    QString code() const { return error ? error->code() : QString(); }
};

// The arguments are taken by value so that the coroutine frame owns them; the engine is a
// reference and must outlive the task.
inline QCoro::Task<Outcome> runCaught(Engine& engine, Tool tool, QStringList files,
                                      OptionValues options, QString id,
                                      std::function<void(double)> progress)
{
    Outcome outcome;
    // Named arguments only: this compiler destroys temporaries of a co_await expression twice.
    const std::optional<QString> token;
    try {
        auto run = engine.run(tool, files, options, id, token, std::move(progress));
        outcome.outputs = co_await run;
    } catch (const APIError& e) {
        outcome.error = e;
    } catch (const EngineCancelled&) {
        outcome.cancelled = true;
    } catch (const std::exception& e) {
        outcome.otherError = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

inline QString newJobId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The default id is made anew at each call. waitFor runs an event loop until the task is done.
inline Outcome runJob(Engine& engine, const Tool& tool, const QStringList& files,
                      const OptionValues& options = {}, const QString& id = newJobId(),
                      std::function<void(double)> progress = {})
{
    return QCoro::waitFor(runCaught(engine, tool, files, options, id, std::move(progress)));
}

// The catalogue keeps captions in both languages ({"@en": ..., "@fr": ...}); the service sends
// one, as here.
inline QJsonValue inEnglish(const QJsonValue& value)
{
    if (value.isArray()) {
        QJsonArray out;
        for (const QJsonValue& v : value.toArray())
            out.append(inEnglish(v));
        return out;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    // An object with "@en" is a caption and shrinks to that value: {"@en": "Merge", "@fr":
    // "Fusionner"} becomes "Merge".
    if (object.contains(QStringLiteral("@en")))
        return object.value(QStringLiteral("@en"));
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it)
        out.insert(it.key(), inEnglish(it.value()));
    return out;
}

// A tool of the given slug with the catalogue's options, as the local cloud emulator serves it.
inline Tool catalogueTool(const QString& slug)
{
    QFile file(QStringLiteral(PARVEL_CATALOGUE));
    // An unreadable catalogue gives a default Tool, the same as an unknown slug, so callers should
    // compare the slug.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QJsonObject english = inEnglish(QJsonDocument::fromJson(file.readAll()).object()).toObject();
    english.insert(QStringLiteral("count"),
                   english.value(QStringLiteral("tools")).toArray().size());
    for (const Tool& tool : ToolList::decode(QJsonDocument(english).toJson()).tools)
        if (tool.slug == slug)
            return tool;
    return {};
}

inline Tool bareTool(const QString& slug)
{
    Tool tool;
    tool.slug = slug;
    return tool;
}

} // namespace parvel::test
