#pragma once

#include "pdf/Document.h"

#include <QLocale>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace parvel {

// What reading aloud needs of a speech synthesizer.
class SpeechEngine : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Speaks `text` with a voice of `language` (a code such as "fr") when one is installed,
    // else with the default voice. Empty `language`: the default voice.
    virtual void speak(const QString& text, const QString& language) = 0;
    // Stops at once, mid-word. No `finished` follows.
    virtual void stopNow() = 0;

signals:
    // The text was spoken to its end.
    void finished();
    // Nothing could be spoken: there is no synthesizer, or it gave up (no voice, no sound).
    void failed();
};

// The speech engine of the desktop (Qt TextToSpeech), made on first use.
std::unique_ptr<SpeechEngine> makeSystemSpeechEngine();

// Of the installed voices' languages, the one to read `language` with; none when no voice
// speaks it.
std::optional<QLocale> voiceLocaleFor(const QString& language, const QList<QLocale>& installed);

// Reads a document aloud from a page to its end; the same command stops it. One reader for the
// whole program, so a command in any window stops the reading wherever it started.
class Reader : public QObject {
    Q_OBJECT
public:
    static Reader& shared();

    bool speaking() const { return m_speaking; }
    // Stops the reading when one goes on; otherwise reads `document` from page `from` to the
    // end, in the voice of the language its first 2,000 characters are written in. Pages
    // without text (scans) read nothing, and then nothing starts. When the text can't be
    // spoken, `tell` (optional) is given a message saying why and what to do.
    void toggle(const pdf::Document& document, int from,
                std::function<void(const QString&)> tell = {});

    // Why nothing was heard, for the person.
    static QString cannotSpeakText();

    // The pages' texts from `from` on, joined by two line feeds.
    static QString textFrom(const pdf::Document& document, int from);

    // Replaces the synthesizer (the desktop's is made on first use).
    void setEngine(std::unique_ptr<SpeechEngine> engine);

signals:
    void speakingChanged();

private:
    explicit Reader(QObject* parent) : QObject(parent) {}
    SpeechEngine& engine();
    void setSpeaking(bool on);

    std::unique_ptr<SpeechEngine> m_engine;
    bool m_speaking = false;
    std::function<void(const QString&)> m_tell; // the current reading's

};

} // namespace parvel
