/*
 * Reads a document's text aloud through a speech engine made when first needed. Reader::toggle
 * gathers the text, works out its language, marks the reading as on and hands the text over; the
 * engine's finished or failed signal clears that mark on a later turn of the event loop. The
 * system engine calls functions looked up by name in a separate module and turns the numeric
 * states it reports into those two signals. If one of the functions is missing, speaking ends in
 * failed.
 */
#include "utilities/Reader.h"

#include "canvas/SelectionGeometry.h"
#include "platform/LoadableModule.h"
#include "utilities/speech/SpeechModule.h"

#include <QCoreApplication>
#include <QTimer>

#include <type_traits>

namespace parvel {
namespace {

constexpr qsizetype kLanguageSample = 2000;

// The speech module's entry points, loaded (with Qt TextToSpeech behind them) the first time
// something is read aloud.
struct SpeechModule {
    // Function is a function type, not a pointer to one, which is why each use below strips the
    // pointer from its typedef.
    template <class Function> static Function* symbol(const char* name)
    {
        return reinterpret_cast<Function*>(loadModuleSymbol(QStringLiteral(PARVEL_SPEECH_MODULE_NAME),
                                                            QStringLiteral(PARVEL_SPEECH_MODULE_BUILT),
                                                            name));
    }
    ParvelSpeechCreateFn create = symbol<std::remove_pointer_t<ParvelSpeechCreateFn>>("parvel_speech_create");
    ParvelSpeechLocalesFn locales = symbol<std::remove_pointer_t<ParvelSpeechLocalesFn>>("parvel_speech_locales");
    ParvelSpeechSayFn say = symbol<std::remove_pointer_t<ParvelSpeechSayFn>>("parvel_speech_say");
    ParvelSpeechStopFn stop = symbol<std::remove_pointer_t<ParvelSpeechStopFn>>("parvel_speech_stop");
    ParvelSpeechDestroyFn destroy = symbol<std::remove_pointer_t<ParvelSpeechDestroyFn>>("parvel_speech_destroy");

    static const SpeechModule* loaded()
    {
        // The lookups run once, on the first call, and a failure is remembered too. An incomplete
        // set counts as no module, so whoever gets a non-null pointer may call all of the
        // functions without checking them.
        static const SpeechModule module;
        return module.create && module.locales && module.say && module.stop && module.destroy
                   ? &module
                   : nullptr;
    }
};

class SystemSpeechEngine : public SpeechEngine {
public:
    SystemSpeechEngine() : m_module(SpeechModule::loaded())
    {
        // The lambda captures nothing so that it can become a plain function pointer; the object
        // travels as the context instead. The module holds that address until destroy is called in
        // the destructor.
        if (m_module)
            m_speech = m_module->create(
                [](void* context, int state) { static_cast<SystemSpeechEngine*>(context)->changed(state); },
                this);
    }
    ~SystemSpeechEngine() override
    {
        if (m_speech)
            m_module->destroy(m_speech);
    }

    void speak(const QString& text, const QString& language) override
    {
        m_stopping = false;
        if (!m_speech) { // nothing can speak
            // Put off to the event loop, so that failed arrives after speak has returned.
            QTimer::singleShot(0, this, &SpeechEngine::failed);
            return;
        }
        // Stays -1 when the language is empty or no installed voice matches; otherwise it is the
        // position in the list that locales reported.
        int voice = -1;
        if (!language.isEmpty()) {
            QList<QLocale> installed;
            m_module->locales(
                m_speech,
                [](void* context, const char* name) {
                    static_cast<QList<QLocale>*>(context)->append(QLocale(QString::fromUtf8(name)));
                },
                &installed);
            if (const std::optional<QLocale> locale = voiceLocaleFor(language, installed))
                voice = int(installed.indexOf(*locale));
        }
        m_module->say(m_speech, text.toUtf8().constData(), voice);
    }

    void stopNow() override
    {
        // Makes changed() swallow the end state that follows a stop. It is set before the module's
        // stop so that it already holds if the state is reported during that call.
        m_stopping = m_started;
        if (m_speech)
            m_module->stop(m_speech);
    }

private:
    void changed(int state)
    {
        if (state == 1) { // speaking
            m_started = true;
            return;
        }
        // State 0 is an end only once state 1 has been seen, while 3 is one at any time. So 1 then
        // 0 emits finished, 3 alone emits failed, and 1, stopNow, 0 emits nothing.
        const bool over = (state == 0 && m_started) || state == 3; // ready after speaking, or error
        if (!over)
            return;
        m_started = false;
        if (m_stopping)
            m_stopping = false;
        else if (state == 3)
            emit failed();
        else
            emit finished();
    }

    const SpeechModule* m_module = nullptr;
    void* m_speech = nullptr;
    bool m_started = false;
    bool m_stopping = false;
};

} // namespace

std::unique_ptr<SpeechEngine> makeSystemSpeechEngine()
{
    return std::make_unique<SystemSpeechEngine>();
}

std::optional<QLocale> voiceLocaleFor(const QString& language, const QList<QLocale>& installed)
{
    const QLocale wanted(language);
    // QLocale turns a code it doesn't know into the C locale, which names no language to look for.
    if (wanted.language() == QLocale::C || wanted.language() == QLocale::AnyLanguage)
        return std::nullopt;
    // The language's own country first (French of France), else any voice of the language.
    std::optional<QLocale> found;
    for (const QLocale& locale : installed) {
        if (locale.language() != wanted.language())
            continue;
        // QLocale gives a bare code its usual country, so "fr" is French of France: from fr_CA and
        // fr_FR this picks fr_FR, and from fr_CA and fr_BE the first one, fr_CA.
        if (locale.territory() == wanted.territory())
            return locale;
        if (!found)
            found = locale;
    }
    return found;
}

Reader& Reader::shared()
{
    // Owned by the application object and deleted with it, so the first call must come after that
    // object exists.
    static Reader* reader = new Reader(qApp);
    return *reader;
}

void Reader::setEngine(std::unique_ptr<SpeechEngine> engine)
{
    // The old engine is silenced and the state cleared before the move below destroys it. Given
    // null, the reader has no engine until engine() makes the system one.
    if (m_engine && m_speaking)
        m_engine->stopNow();
    setSpeaking(false);
    m_engine = std::move(engine);
    if (!m_engine)
        return;
    connect(m_engine.get(), &SpeechEngine::finished, this, [this] {
        // The synthesizer may report from its own thread's turn; the state changes on ours.
        QTimer::singleShot(0, this, [this] { setSpeaking(false); });
    });
    connect(m_engine.get(), &SpeechEngine::failed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // Taken out before setSpeaking, so a reading started from speakingChanged keeps its
            // own callback. The reset is needed because a moved-from std::function has an
            // unspecified value.
            const auto tell = std::move(m_tell);
            m_tell = nullptr;
            setSpeaking(false);
            if (tell)
                tell(cannotSpeakText());
        });
    });
}

QString Reader::cannotSpeakText()
{
    return tr("Nothing could be read aloud: this computer has no speech engine or no sound "
              "output. Install speech-dispatcher with a voice (espeak-ng, for one), check the "
              "sound, then try again.");
}

SpeechEngine& Reader::engine()
{
    if (!m_engine)
        setEngine(makeSystemSpeechEngine());
    return *m_engine;
}

QString Reader::textFrom(const pdf::Document& document, int from)
{
    QStringList pages;
    const int count = document ? document.pageCount() : 0;
    // A negative start means the first page, and one past the end gives an empty text.
    for (int index = std::max(0, from); index < count; ++index) {
        try {
            pages << document.page(index).text();
        } catch (const pdf::Error&) {
            // A page that can't be read is left out.
        }
    }
    return pages.join(QStringLiteral("\n\n"));
}

void Reader::toggle(const pdf::Document& document, int from,
                    std::function<void(const QString&)> tell)
{
    if (m_speaking) {
        engine().stopNow();
        // No finished signal follows stopNow, so the state is cleared here.
        setSpeaking(false);
        return;
    }
    const QString text = textFrom(document, from);
    // Trimmed because pages without text still add separators: three of them join to four line
    // feeds.
    if (text.trimmed().isEmpty())
        return;
    const QString language = passageLanguage(text.left(kLanguageSample)).value_or(QString());
    m_tell = std::move(tell);
    setSpeaking(true);
    engine().speak(text, language);
}

void Reader::setSpeaking(bool on)
{
    if (m_speaking == on)
        return;
    m_speaking = on;
    emit speakingChanged();
}

} // namespace parvel
