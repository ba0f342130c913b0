#pragma once

#include "pdf/PageWorkStop.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace parvel {

namespace pdf {
class Document;
}
class DocState;

// One proposed next step for the open PDF: a catalogue tool slug, or "native:" and the name of a
// step the window takes itself.
struct Suggestion {
    QString id;
    QString title;
    QString why;
    QString symbol;

    bool operator==(const Suggestion&) const = default;
};

// What the suggestion rules ask outside the document. Unset hooks leave their rule out, except
// `hasMyDetails`, which reads the saved details.
struct SuggestionSources {
    struct Language {
        QString id;   // "fr", "de-CH"…
        QString name; // its name in the interface's language
    };
    // The language of a passage: the text of the document's first four pages.
    std::function<std::optional<Language>(const QString& text)> detectLanguage;
    std::function<QStringList()> preferredLanguages;
    std::function<bool()> hasMyDetails;
    // Opens a catalogue tool by slug on the document, named `name`.
    std::function<void(const QString& slug, DocState& state, const QString& name)> openTool;
    // What the compressor's default level would make of the file, or none when that can't be
    // known (no compressor, offline). Main thread.
    std::function<QCoro::Task<std::optional<qint64>>(QString file)> compressedSize;

    static SuggestionSources& installed();
};

// What the card's rules read of a document. Reading it decodes the first pages' content, so
// it is read on a worker; pdf::Document may be used from any thread.
struct SuggestionFacts {
    qint64 fileSize = 0; // on disk, 0 without a file
    int pageCount = 0;
    int sampleSize = 0; // the first pages that load, up to five
    int scanned = 0;    // of those, the ones that look scanned (next to no text over a picture)
    QString sampleText;
    QString leadingText; // of the first four pages, for the language
    bool widget = false; // a form field on a sampled page
    bool encrypted = false;
    bool outlineEmpty = true;
    // What compressing the file would leave; none when not tried.
    std::optional<qint64> compressedSize;
};
SuggestionFacts readSuggestionFacts(const pdf::Document& pdf, const QString& localFile);
// Up to four suggestions, by the card's rules, in order. Main thread.
QList<Suggestion> suggestionsFrom(const SuggestionFacts& facts,
                                  const SuggestionSources& sources = SuggestionSources::installed());
// Both at once, on the calling thread.
QList<Suggestion>
buildSuggestions(const DocState& state,
                 const SuggestionSources& sources = SuggestionSources::installed());
// Takes the step of a suggestion in the document's window.
void runSuggestion(const Suggestion& suggestion, DocState& state,
                   const SuggestionSources& sources = SuggestionSources::installed());

// The sidebar's card of suggestions. Its list follows the document's revision; closing it hides
// it in every window until the "hideSuggestions" setting is set back.
class SuggestionsCard : public QWidget {
    Q_OBJECT
public:
    // `later`: the card stays empty until loadItems() is called.
    enum class Load { now, later };
    explicit SuggestionsCard(DocState& state, QWidget* parent = nullptr, Load load = Load::now);
    ~SuggestionsCard() override;

    // Reads the document for the suggestions on a worker; the card fills when it is read.
    void loadItems();
    const QList<Suggestion>& items() const { return m_items; }
    bool loading() const { return m_loading; }

signals:
    void itemsLoaded();

private:
    void rebuild();
    // Shows the facts read for load number `load`, once it is known whether compressing the
    // file would gain anything.
    QCoro::Task<> publish(quint64 load, SuggestionFacts facts);

    QPointer<DocState> m_state;
    quint64 m_load = 0;
    bool m_loading = false;
    QList<Suggestion> m_items;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_rows = nullptr;
    // Stops the reading of the pages when the card goes with its window.
    pdf::PageWorkStop m_stop;
};

} // namespace parvel
