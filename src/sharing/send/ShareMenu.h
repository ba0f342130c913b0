#pragma once

#include <QMenu>
#include <QString>

#include <functional>

class QMimeData;

namespace parvel {

class DocState;

// The share menu stands in for a system share picker, which this desktop doesn't have: it hands
// one file to the mail app, to another app, to the file manager or to the clipboard.
class ShareMenu : public QMenu {
    Q_OBJECT
public:
    struct Hooks {
        std::function<void(const QString& file, const QString& subject)> composeMail;
        std::function<void(const QString& file, QWidget* window)> openWith;
        std::function<void(const QString& file)> reveal;
    };

    // `subject` is the mail subject "Email…" uses.
    ShareMenu(const QString& file, const QString& subject, Hooks hooks, QWidget* parent = nullptr);

    const QString& file() const { return m_file; }

private:
    QString m_file;
};

// Shows the share menu for `file` next to the top-right corner of `view`, or of the document's
// page view without one; nothing when there is neither.
void showSharePicker(const QString& file, DocState& state, QWidget* view = nullptr);

// What "Copy File" puts on the clipboard: the file as a URI list, which file managers paste.
QMimeData* fileClipboardData(const QString& file);

// Lets the person choose the app that opens the file: the desktop portal's chooser where the
// session has one, else the desktop's default app for PDFs (xdg-open).
void openWithChooser(const QString& file, QWidget* window);
// xdg-open, or the toolkit's own way to open a file where that is missing.
void openWithDefaultApp(const QString& file);

} // namespace parvel
