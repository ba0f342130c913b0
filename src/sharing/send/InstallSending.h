#pragma once

#include <QString>

#include <functional>

namespace parvel {

class DocState;
class OpenDocument;

// What sending and My files need from the application around them.
struct SendingHooks {
    // The platform document that shows a window's state; null when there is none.
    std::function<OpenDocument*(const DocState&)> document;
    // Opens a PDF file as a document of the program.
    std::function<void(const QString& path)> openDocument;
    // Shows a file in the file manager.
    std::function<void(const QString& path)> reveal;
};

// Puts sending and the account's files into the program: the e-mail and share buttons of the
// document toolbar, the My files sheet behind "showMyFiles", and the clearing of the copies made
// for sending when the program quits. Called once at start-up.
void installSending(SendingHooks hooks);

// The menu's "Share…": the document as it is, handed to the share menu without asking.
void shareDocument(DocState& state);

} // namespace parvel
