#include "utilities/speech/SpeechModule.h"

#include <QTextToSpeech>

#include <type_traits>

namespace {

struct Speech {
    QTextToSpeech* engine = nullptr;
    QLocale defaultLocale;
};

} // namespace

#define PARVEL_SPEECH_EXPORT extern "C" __attribute__((visibility("default")))

PARVEL_SPEECH_EXPORT void* parvel_speech_create(ParvelSpeechStateFn changed, void* context)
{
    auto* speech = new Speech;
    speech->engine = new QTextToSpeech;
    // Without a speech daemon the default engine can't speak; the built-in synthesizer can.
    if (speech->engine->state() == QTextToSpeech::Error &&
        QTextToSpeech::availableEngines().contains(QStringLiteral("flite")))
        speech->engine->setEngine(QStringLiteral("flite"));
    speech->defaultLocale = speech->engine->locale();
    QObject::connect(speech->engine, &QTextToSpeech::stateChanged, speech->engine,
                     [changed, context](QTextToSpeech::State state) {
                         changed(context, state == QTextToSpeech::Ready      ? 0
                                          : state == QTextToSpeech::Speaking ? 1
                                          : state == QTextToSpeech::Paused   ? 2
                                                                             : 3);
                     });
    return speech;
}

PARVEL_SPEECH_EXPORT void parvel_speech_locales(void* speech, ParvelSpeechLocaleFn found,
                                                void* context)
{
    for (const QLocale& locale : static_cast<Speech*>(speech)->engine->availableLocales())
        found(context, locale.bcp47Name().toUtf8().constData());
}

PARVEL_SPEECH_EXPORT void parvel_speech_say(void* speech, const char* text, int locale)
{
    auto* s = static_cast<Speech*>(speech);
    const QList<QLocale> locales = s->engine->availableLocales();
    s->engine->setLocale(locale >= 0 && locale < locales.size() ? locales[locale]
                                                                : s->defaultLocale);
    s->engine->say(QString::fromUtf8(text));
}

PARVEL_SPEECH_EXPORT void parvel_speech_stop(void* speech)
{
    static_cast<Speech*>(speech)->engine->stop(QTextToSpeech::BoundaryHint::Immediate);
}

PARVEL_SPEECH_EXPORT void parvel_speech_destroy(void* speech)
{
    auto* s = static_cast<Speech*>(speech);
    QObject::disconnect(s->engine, nullptr, nullptr, nullptr);
    // The built-in synthesizer can't be interrupted while it turns a long text into sound, and
    // deleting it waits for that (half a minute for a page): it goes once the events are handled,
    // and when the program is quitting, with the process.
    s->engine->stop(QTextToSpeech::BoundaryHint::Immediate);
    s->engine->deleteLater();
    delete s;
}

// The types the program calls these through.
static_assert(std::is_same_v<decltype(&parvel_speech_create), ParvelSpeechCreateFn>);
static_assert(std::is_same_v<decltype(&parvel_speech_locales), ParvelSpeechLocalesFn>);
static_assert(std::is_same_v<decltype(&parvel_speech_say), ParvelSpeechSayFn>);
static_assert(std::is_same_v<decltype(&parvel_speech_stop), ParvelSpeechStopFn>);
static_assert(std::is_same_v<decltype(&parvel_speech_destroy), ParvelSpeechDestroyFn>);
