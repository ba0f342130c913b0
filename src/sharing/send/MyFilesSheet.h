#pragma once

#include "cloud/CloudModels.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QObject;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace parvel {

class DocState;

// What the My files sheet reaches outside itself: the account and the cloud file client by
// default; tests put a fixed token or a fake service in their place.
struct MyFilesServices {
    std::function<bool()> signedIn;
    // Starts a sign-in (in the browser).
    std::function<void()> signIn;
    std::function<QCoro::Task<std::optional<QString>>()> bearer;
    std::function<QCoro::Task<CloudPage>(std::optional<QString>)> list;
    std::function<QCoro::Task<void>(QString file, std::optional<QString> token)> upload;
    std::function<QCoro::Task<QString>(CloudFile, std::optional<QString>)> download;
    // Opens a PDF file as a document of the program.
    std::function<void(const QString& path)> openDocument;
    // Calls `changed` whenever the account signs in or out, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> observeAccount;
    // The folder an opened cloud file is kept in (Downloads).
    std::function<QString()> keepFolder;

    static MyFilesServices defaults();
    static MyFilesServices& shared();
};

// The listed files of a reply: the PDFs (".pdf" in any case), in the reply's order.
std::vector<CloudFile> myFilesPDFs(const std::vector<CloudFile>& files);

// "My files": the account's recent PDFs, each opened as a document with "Open", and "Save this
// PDF here", which uploads the window's document as it is now.
class MyFilesSheet : public QDialog {
    Q_OBJECT
public:
    // Without a state there is nothing to save, and no save button.
    explicit MyFilesSheet(DocState* state, QWidget* parent = nullptr);

    const std::vector<CloudFile>& files() const { return m_files; }
    bool loading() const { return m_loading; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& busy() const { return m_busy; }
    QAbstractButton* saveButton() const { return m_save; }
    // What the main area shows: "signIn", "loading", "error", "list" or "empty".
    QString face() const;
    // The list's row of a file, while the list shows.
    QWidget* row(const QString& id) const;
    // The empty or error view's title and text, while one shows.
    QString emptyTitle() const;
    QString emptyText() const;

    QCoro::Task<void> load();
    void saveThisPDF();
    void openButton(const CloudFile& file);

signals:
    void loaded();
    void saveFinished();
    void openFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<void> upload(QString file);
    QCoro::Task<void> openFile(CloudFile file);
    void refresh();
    QWidget* makeMain();
    QWidget* makeRow(const CloudFile& file, QWidget* parent);

    QPointer<DocState> m_state;
    std::vector<CloudFile> m_files;
    bool m_loading = true;
    bool m_loadStarted = false;
    std::optional<QString> m_error;
    std::optional<QString> m_busy;
    QAbstractButton* m_save = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_main = nullptr;
    QWidget* m_saving = nullptr;
};

} // namespace parvel
