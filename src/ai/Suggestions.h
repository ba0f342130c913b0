#pragma once

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace parvel {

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
    std::function<std::optional<Language>(const DocState&)> detectLanguage;
    std::function<QStringList()> preferredLanguages;
    std::function<bool()> hasMyDetails;
    // Opens a catalogue tool by slug on the document, named `name`.
    std::function<void(const QString& slug, DocState& state, const QString& name)> openTool;

    static SuggestionSources& installed();
};

// Up to four suggestions for the document, by the card's rules, in order.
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

    void loadItems();
    const QList<Suggestion>& items() const { return m_items; }

private:
    void rebuild();

    QPointer<DocState> m_state;
    QList<Suggestion> m_items;
    QWidget* m_body = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace parvel
