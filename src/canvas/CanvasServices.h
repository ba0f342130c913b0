#pragma once

#include "pdf/Annotation.h"
#include "pdf/Page.h"

#include <QImage>

#include <QString>
#include <QStringList>
#include <QUrl>

#include <QMimeData>

#include <functional>
#include <optional>

namespace parvel {

class DocState;

// What the canvas hands over to other parts of the program. Each part installs its hook at
// start-up; a part that is not there leaves its hook empty, and the canvas then shows the actions
// that need it greyed. `available` is the one place that decides.
class CanvasServices {
public:
    enum class HandOff {
        askAI,     // the assistant panel takes DocState::aiDraft
        translate, // the assistant panel takes DocState::aiPrompt, in a target language
        myDetails, // the person's saved details fill form fields
    };

    // The person's saved details as the form filling reads them.
    struct Details {
        // Whether any of the saved details is filled in.
        std::function<bool()> any;
        // The detail a field name or a label asks for; none when it matches nothing.
        std::function<std::optional<QString>(const QString& nameOrLabel)> valueForField;
        // Sets one widget's text as an undoable change.
        std::function<void(DocState&, const pdf::Page&, int widget, const QString& value)>
            setWidgetValue;
        // Fills every empty text field whose name matches a detail; answers how many.
        std::function<int(DocState&)> fillFromMyDetails;
    };

    struct Hooks {
        // Whether the window has an assistant panel.
        std::function<bool()> aiPanel;
        // The name, in the interface's language, of the language to translate a passage into,
        // given the passage's language code (none when it wasn't recognised).
        std::function<QString(const std::optional<QString>& sourceLanguage)> targetLanguageName;
        std::optional<Details> myDetails;
        // Shows saved files selected in the file manager.
        std::function<void(const QStringList& paths)> reveal;
        // Whether the desktop has an application for a URL scheme ("tel").
        std::function<bool(const QString& scheme)> hasSchemeHandler;
        // Whether the person is signed in to the cloud account.
        std::function<bool()> signedIn;
        // Opens a PDF file as a document of its own.
        std::function<void(const QString& path)> openDocument;
        // Keeps an annotation's look with the stamps (false when it couldn't); puts a signature
        // on every other page.
        std::function<bool(const pdf::Annotation& annotation)> saveAsSnippet;
        std::function<void(DocState&, const pdf::Annotation& signature)> repeatOnEveryPage;
        // The saved signature files, and a signature in the look chosen in the settings.
        std::function<QStringList()> savedSignatures;
        std::function<QImage(const QImage& signature)> applySignLook;
        // Pages dragged from a window of this program: whether a drag carries them, and their
        // drop into a document before page index `at` (true when taken). They travel as pages,
        // never as a file.
        std::function<bool(const QMimeData* data)> carriesPages;
        std::function<bool(const QMimeData* data, DocState& target, int at)> dropPages;
    };

    static void install(Hooks hooks);
    static const Hooks& hooks();
    static bool available(HandOff handOff);

    // Shows a saved file in the file manager, else its folder.
    static void reveal(const QString& path);
    // Whether a URL can be handed to the desktop: web and mail addresses always, "tel:" only
    // when an application is registered for it, anything else after the person agrees.
    static bool hasHandlerFor(const QUrl& url);
};

} // namespace parvel
