#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QBoxLayout;

namespace parvel {

class PhoneInbox;

// The page of a new tab: "What would you like to open?" A drop zone with four ways to get a PDF,
// the saved templates, the newest files from the phone and the recent PDFs. Each choice hands the
// work on and then says `done`; the tab's owner closes the tab shortly after. The page itself
// makes no document and writes no file, except that it moves a template to the trash when asked.
class StartPage : public QWidget {
    Q_OBJECT
public:
    // What the page hands its choices to.
    struct Host {
        std::function<bool()> openWithPanel; // true when files were chosen
        std::function<void()> newDocument;
        std::function<void()> newFromScreenshot; // starts the capture and returns
        std::function<QStringList()> choosePictures; // the pictures panel; empty when cancelled
        std::function<void(const QStringList& pictures)> makePDFFromPictures; // returns when done
        std::function<void(const QString& path)> openDocument;
    };

    // `recent` is read once by the caller; the page shows it as it was then.
    StartPage(Host host, QList<QUrl> recent, PhoneInbox& inbox, QWidget* parent = nullptr);

    const QList<QUrl>& recent() const { return m_recent; }
    bool isDragOver() const { return m_over; }

signals:
    // A choice was handed on; at most once per action.
    void done();

private:
    QWidget* makeHeader();
    QWidget* makeDropZone();
    QWidget* makeSection(const QString& name, const QString& title, const QString& symbol);
    QWidget* makeRecentSection();
    void reloadTemplates();
    void reloadPhoneFiles();
    void setDragOver(bool over);
    void choosePictures();
    void deleteTemplate(const QUrl& url);
    // A drop, after it was accepted: the pictures become one PDF, then the PDFs open.
    void handleDrop(const QList<QUrl>& urls);

    void showEvent(QShowEvent* event) override;

    Host m_host;
    QList<QUrl> m_recent;
    PhoneInbox& m_inbox;
    bool m_over = false;
    QWidget* m_dropZone = nullptr;
    QWidget* m_arrow = nullptr;
    QWidget* m_templates = nullptr;
    QBoxLayout* m_templateRow = nullptr;
    QWidget* m_phone = nullptr;
    QBoxLayout* m_phoneRow = nullptr;
};

} // namespace parvel
