#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>

namespace parvel {

// What making a PDF from pictures asks of the person and the program.
struct PicturesToPDFSteps {
    // The question before anything is made: true for "Create PDF".
    std::function<bool(const QString& message, const QString& informativeText)> confirm;
    // The save panel, opened at `suggested`; empty when cancelled.
    std::function<QString(const QString& suggested)> savePath;
    // Opens the PDF made.
    std::function<void(const QString& path)> open;
    std::function<void(const QString& title, const QString& text)> message;
};

// A PDF with one page per picture among `paths` (other files are left out, in the given order):
// asks first, then where to save it ("<picture's name>.pdf" for one, "Pictures.pdf" for more, in
// the first picture's folder), writes it in one step and opens it. A picture that can't be read
// is left out; when none can, the person is told and nothing is saved.
void makePDFFromPictures(const QStringList& paths, const PicturesToPDFSteps& steps);

// The name of a PDF made from the clipboard, without ".pdf": "Clipboard " and the moment in the
// locale's numeric date and short time styles, with "/" made "-" and ":" made ".".
QString clipboardPDFName(const QDateTime& moment);

} // namespace parvel
