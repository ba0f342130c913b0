#include "utilities/Reader.h"

#include "canvas/SelectionGeometry.h"

#include <QCoreApplication>
#include <QTextToSpeech>
#include <QTimer>

namespace parvel {
namespace {

constexpr qsizetype kLanguageSample = 2000;

class SystemSpeechEngine : public SpeechEngine {
public:
    SystemSpeechEngine()
    {
        m_speech = new QTextToSpeech(this);
        // Without a speech daemon the default engine can't speak; the built-in synthesizer can.
        if (m_speech->state() == QTextToSpeech::Error &&
            QTextToSpeech::availableEngines().contains(QStringLiteral("flite")))
            m_speech->setEngine(QStringLiteral("flite"));
        m_defaultLocale = m_speech->locale();
        connect(m_speech, &QTextToSpeech::stateChanged, this, [this](QTextToSpeech::State state) {
            if (state == QTextToSpeech::Speaking) {
                m_started = true;
                return;
            }
            const bool over = (state == QTextToSpeech::Ready && m_started) ||
                              state == QTextToSpeech::Error;
            if (!over)
                return;
            m_started = false;
            if (m_stopping)
                m_stopping = false;
            else
                emit finished();
        });
    }

    void speak(const QString& text, const QString& language) override
    {
        const std::optional<QLocale> locale =
            language.isEmpty() ? std::nullopt
                               : voiceLocaleFor(language, m_speech->availableLocales());
        m_speech->setLocale(locale.value_or(m_defaultLocale));
        m_stopping = false;
        m_speech->say(text);
    }

    void stopNow() override
    {
        m_stopping = m_started;
        m_speech->stop(QTextToSpeech::BoundaryHint::Immediate);
    }

private:
    QTextToSpeech* m_speech = nullptr;
    QLocale m_defaultLocale;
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
    if (wanted.language() == QLocale::C || wanted.language() == QLocale::AnyLanguage)
        return std::nullopt;
    // The language's own country first (French of France), else any voice of the language.
    std::optional<QLocale> found;
    for (const QLocale& locale : installed) {
        if (locale.language() != wanted.language())
            continue;
        if (locale.territory() == wanted.territory())
            return locale;
        if (!found)
            found = locale;
    }
    return found;
}

Reader& Reader::shared()
{
    static Reader* reader = new Reader(qApp);
    return *reader;
}

void Reader::setEngine(std::unique_ptr<SpeechEngine> engine)
{
    if (m_engine && m_speaking)
        m_engine->stopNow();
    setSpeaking(false);
    m_engine = std::move(engine);
    if (m_engine)
        connect(m_engine.get(), &SpeechEngine::finished, this, [this] {
            // The synthesizer may report from its own thread's turn; the state changes on ours.
            QTimer::singleShot(0, this, [this] { setSpeaking(false); });
        });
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
    for (int index = std::max(0, from); index < count; ++index) {
        try {
            pages << document.page(index).text();
        } catch (const pdf::Error&) {
            // A page that can't be read is left out.
        }
    }
    return pages.join(QStringLiteral("\n\n"));
}

void Reader::toggle(const pdf::Document& document, int from)
{
    if (m_speaking) {
        engine().stopNow();
        setSpeaking(false);
        return;
    }
    const QString text = textFrom(document, from);
    if (text.trimmed().isEmpty())
        return;
    const QString language = passageLanguage(text.left(kLanguageSample)).value_or(QString());
    engine().speak(text, language);
    setSpeaking(true);
}

void Reader::setSpeaking(bool on)
{
    if (m_speaking == on)
        return;
    m_speaking = on;
    emit speakingChanged();
}

} // namespace parvel
