/*
 * Shows the PDFs of the signed-in account in a dialog, opens one of them, or saves the window's
 * document among them. The account and the network are reached through MyFilesServices. What the
 * sheet shows follows from its loading, error, file and busy state: code that changes this state
 * calls refresh, which builds the main area anew from face. load, upload and openFile are
 * coroutines that can outlast the sheet, so they hold a QPointer to it and test that after
 * waiting, before they touch a member.
 */
#include "sharing/send/MyFilesSheet.h"

#include "cloud/APIError.h"
#include "cloud/CloudEnvironment.h"
#include "cloud/CloudFiles.h"
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "engine/Runner.h"
#include "platform/Failure.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sharing/send/Sending.h"
#include "sidebar/Empty.h"
#include "tools/FileSize.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStandardPaths>
#include <QVBoxLayout>

namespace parvel {
namespace {

QProgressBar* spinner(QWidget* parent, int width)
{
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QStringLiteral("spinner"));
    bar->setRange(0, 0); // indeterminate
    bar->setTextVisible(false);
    bar->setFixedSize(width, 6);
    return bar;
}

// The first matching type decides the text: an APIError is worded by apiErrorMessage, another
// Failure brings its own message, and anything else falls back to what(), read as UTF-8.
QString failureText(const std::exception& error)
{
    if (const auto* api = dynamic_cast<const APIError*>(&error))
        return apiErrorMessage(*api);
    if (const auto* failure = dynamic_cast<const Failure*>(&error))
        return failure->message();
    return QString::fromUtf8(error.what());
}

// Used where something was thrown that is not a std::exception, so there is no message to read
// from it.
QString fallbackFailure()
{
    return QCoreApplication::translate("MyFilesSheet", "Something went wrong. Try again.");
}

} // namespace

MyFilesServices MyFilesServices::defaults()
{
    MyFilesServices services;
    services.signedIn = [] {
        return PDFAccount::shared().session().state() == Session::State::signedIn;
    };
    services.signIn = [] { PDFAccount::shared().session().signIn(); };
    services.bearer = [] { return PDFAccount::shared().session().currentBearer(); };
    services.list = [](std::optional<QString> token) { return listRecentCloudFiles(token); };
    services.upload = [](QString file, std::optional<QString> token) {
        return uploadCloudFile(file, std::nullopt, std::nullopt, token);
    };
    services.download = [](CloudFile file, std::optional<QString> token) {
        return downloadCloudFile(file, token);
    };
    // The context object bounds the connection: Qt drops it when the context is destroyed, so the
    // callback can't run for a sheet that is gone.
    services.observeAccount = [](QObject* context, std::function<void()> changed) {
        QObject::connect(&PDFAccount::shared().session(), &Session::changed, context,
                         std::move(changed));
    };
    // Qt gives an empty path when it can't determine the download location; the home folder stands
    // in then.
    services.keepFolder = [] {
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        return folder.isEmpty() ? QDir::homePath() : folder;
    };
    return services;
}

// Built from the defaults on the first call and handed out by mutable reference, so a service
// replaced here is seen by whoever asks afterwards.
MyFilesServices& MyFilesServices::shared()
{
    static MyFilesServices services = defaults();
    return services;
}

// The name decides, in any letter case: "Report.PDF" is kept, "report.pdf.zip" is left out. The
// order of the input stays.
std::vector<CloudFile> myFilesPDFs(const std::vector<CloudFile>& files)
{
    std::vector<CloudFile> pdfs;
    for (const CloudFile& file : files)
        if (file.name.toLower().endsWith(QLatin1String(".pdf")))
            pdfs.push_back(file);
    return pdfs;
}

// Builds the fixed parts around a replaceable main area. The closing refresh needs m_column,
// m_main and m_saving to exist already, so it and the account observer come last. Loading is not
// started here but by the first showEvent.
MyFilesSheet::MyFilesSheet(DocState* state, QWidget* parent) : QDialog(parent), m_state(state)
{
    setWindowTitle(tr("My files"));
    setFixedSize(520, 460);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(20, 20, 20, 20);
    m_column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(tr("My files"), this);
    title->setFont(systemFont(19, QFont::ExtraBold));
    header->addWidget(title);
    header->addStretch(1);
    // A sheet opened without a document has nothing to save and gets no button, which is why
    // refresh tests m_save before using it.
    if (m_state) {
        auto* save = new SoftButton(tr("Save this PDF here"), Palette::selected, Palette::brand, this);
        save->setObjectName(QStringLiteral("saveHere"));
        save->setIcon(Symbols::icon(QStringLiteral("icloud.and.arrow.up"), Palette::brand));
        save->setIconSize({14, 14});
        connect(save, &QAbstractButton::clicked, this, &MyFilesSheet::saveThisPDF);
        header->addWidget(save);
        m_save = save;
    }
    m_column->addLayout(header);

    m_main = makeMain();
    m_column->addWidget(m_main, 1);

    // This row sits outside the main area, so rebuilding that area leaves it in place; refresh
    // shows it while m_busy is "save" and hides it otherwise.
    m_saving = new QWidget(this);
    auto* savingRow = new QHBoxLayout(m_saving);
    savingRow->setContentsMargins(0, 0, 0, 0);
    savingRow->addWidget(spinner(m_saving, 40));
    savingRow->addWidget(new QLabel(tr("Saving to My files…"), m_saving));
    savingRow->addStretch(1);
    m_column->addWidget(m_saving);

    auto* footer = new QHBoxLayout;
    footer->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setObjectName(QStringLiteral("close"));
    connect(close, &QPushButton::clicked, this, &MyFilesSheet::reject);
    footer->addWidget(close);
    m_column->addLayout(footer);

    // Signing in or out while the sheet is open changes what it shows.
    if (const auto& observe = MyFilesServices::shared().observeAccount)
        observe(this, [this] { refresh(); });
    refresh();
}

// A dialog gets a show event each time it is shown; the exchange lets the first one start the load
// and makes later ones pass.
void MyFilesSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!std::exchange(m_loadStarted, true))
        load();
}

// The order of the tests is the priority. Being signed out outranks everything, and an error
// outranks files already held: with three files in m_files and m_error set, the answer is "error".
// makeMain compares these exact strings, so a new name needs a branch there too.
QString MyFilesSheet::face() const
{
    const MyFilesServices& services = MyFilesServices::shared();
    if (!services.signedIn || !services.signedIn())
        return QStringLiteral("signIn");
    if (m_loading)
        return QStringLiteral("loading");
    if (m_error)
        return QStringLiteral("error");
    if (!m_files.empty())
        return QStringLiteral("list");
    return QStringLiteral("empty");
}

QWidget* MyFilesSheet::makeMain()
{
    const QString shown = face();
    if (shown == QLatin1String("signIn")) {
        // The way in, where the person reads that it is needed.
        auto* area = new QWidget(this);
        auto* layout = new QVBoxLayout(area);
        layout->addWidget(new Empty(QStringLiteral("person.crop.circle"),
                                    tr("Sign in to use My files"),
                                    tr("Your Ambrel files, on the website and in the apps."), area),
                          1);
        auto* signIn = new QPushButton(tr("Sign In…"), area);
        signIn->setObjectName(QStringLiteral("signIn"));
        // The click just starts signing in. The sheet changes later, when the account observer
        // calls refresh.
        connect(signIn, &QPushButton::clicked, this, [] {
            if (MyFilesServices::shared().signIn)
                MyFilesServices::shared().signIn();
        });
        layout->addWidget(signIn, 0, Qt::AlignHCenter);
        layout->addStretch(1);
        return area;
    }
    if (shown == QLatin1String("loading")) {
        auto* area = new QWidget(this);
        auto* layout = new QVBoxLayout(area);
        layout->addStretch(1);
        layout->addWidget(spinner(area, 120), 0, Qt::AlignCenter);
        layout->addStretch(1);
        return area;
    }
    // face answers "error" only when m_error holds a text, and the dereference below relies on
    // that.
    if (shown == QLatin1String("error"))
        return new Empty(QStringLiteral("wifi.exclamationmark"), tr("My files couldn't load"),
                         *m_error, this);
    if (shown == QLatin1String("empty")) {
        const QString host = cloudSiteURL(QStringLiteral("/")).host();
        return new Empty(QStringLiteral("folder"), tr("No PDFs in My files yet"),
                         tr("PDFs you save here show up on %1 and in the apps.").arg(host), this);
    }
    // What remains is "list", with at least one file. The stretch after the rows keeps a short
    // list at the top instead of spreading it over the height.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("list"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(6);
    for (const CloudFile& file : m_files)
        rows->addWidget(makeRow(file, list));
    rows->addStretch(1);
    scroll->setWidget(list);
    return scroll;
}

QWidget* MyFilesSheet::makeRow(const CloudFile& file, QWidget* parent)
{
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("row"));
    // row() finds a file's row again through this property together with the object name "row".
    row->setProperty("fileId", file.id);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(4, 4, 4, 4);
    auto* icon = new QLabel(row);
    icon->setPixmap(Symbols::icon(QStringLiteral("doc.richtext"), Palette::red).pixmap(18, 18));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    // Names come from the service: shown as they are, never as markup.
    auto* name = new QLabel(file.name, row);
    name->setObjectName(QStringLiteral("name"));
    name->setTextFormat(Qt::PlainText);
    name->setFont(systemFont(13));
    auto* size = new QLabel(byteText(file.size), row);
    size->setObjectName(QStringLiteral("size"));
    size->setFont(systemFont(11));
    QPalette faint = size->palette();
    faint.setColor(QPalette::WindowText, Palette::faint.resolve(size->palette()));
    size->setPalette(faint);
    column->addWidget(name);
    column->addWidget(size);
    layout->addLayout(column, 1);
    // m_busy holds either "save" or the id of the file being opened. The row with that id shows a
    // spinner in place of its button, so the same file can't be clicked again meanwhile.
    if (m_busy == file.id) {
        layout->addWidget(spinner(row, 40), 0, Qt::AlignVCenter);
    } else {
        auto* open = new SoftButton(tr("Open"), Palette::chip, Palette::ink, row);
        open->setObjectName(QStringLiteral("open"));
        // The file is captured by value because load replaces m_files, and a reference into the
        // old vector would dangle while the button still exists.
        connect(open, &QAbstractButton::clicked, this, [this, file] { openButton(file); });
        layout->addWidget(open, 0, Qt::AlignVCenter);
    }
    return row;
}

// Searches the current main area alone, so rows of a replaced view waiting for deletion are not
// found. The result is null when another face is shown or the id isn't listed.
QWidget* MyFilesSheet::row(const QString& id) const
{
    if (!m_main)
        return nullptr;
    for (QWidget* candidate : m_main->findChildren<QWidget*>(QStringLiteral("row")))
        if (candidate->property("fileId").toString() == id)
            return candidate;
    return nullptr;
}

namespace {

// The empty state the main area shows, on its own or above a button; none for the list.
Empty* emptyIn(QWidget* main)
{
    if (!main)
        return nullptr;
    if (auto* empty = qobject_cast<Empty*>(main))
        return empty;
    // The sign-in face puts its Empty directly inside a plain widget, so one level is enough; the
    // null name matches a child of any name.
    return main->findChild<Empty*>(QString(), Qt::FindDirectChildrenOnly);
}

// Gives a null string both when the main area has no Empty and when that Empty has no label of
// this name.
QString emptyLabel(QWidget* main, const QString& name)
{
    const Empty* empty = emptyIn(main);
    const auto* label = empty ? empty->findChild<QLabel*>(name) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

QString MyFilesSheet::emptyTitle() const
{
    return emptyLabel(m_main, QStringLiteral("title"));
}

QString MyFilesSheet::emptyText() const
{
    return emptyLabel(m_main, QStringLiteral("text"));
}

// Brings the whole sheet in line with the current state. The main area is rebuilt rather than
// updated, so pointers to widgets inside it must not be kept across a call.
void MyFilesSheet::refresh()
{
    const MyFilesServices& services = MyFilesServices::shared();
    const bool signedIn = services.signedIn && services.signedIn();
    if (m_save) {
        // Without an account the upload could only fail behind the sign-in message.
        m_save->setVisible(signedIn);
        m_save->setEnabled(!m_busy);
    }
    // m_busy is optional: an empty one compares unequal to "save", so no separate test is needed.
    m_saving->setVisible(m_busy == QStringLiteral("save"));
    QWidget* fresh = makeMain();
    // The old view may hold the button whose click got here: it goes once that click is done.
    m_column->replaceWidget(m_main, fresh);
    // Deletion waits for the event loop, so the old view is hidden at once to keep it from showing
    // along with the new one.
    m_main->hide();
    m_main->deleteLater();
    m_main = fresh;
}

// Fetches a token, then the list, and keeps the PDFs of the page it gets. Signed out, it asks for
// neither but still emits loaded; if the sheet is destroyed during a wait, it ends without a
// signal.
QCoro::Task<void> MyFilesSheet::load()
{
    const QPointer<MyFilesSheet> self(this);
    // A copy, so that replacing a shared service while this coroutine waits doesn't change the
    // functions it goes on to use.
    const MyFilesServices services = MyFilesServices::shared();
    if (!services.signedIn || !services.signedIn()) {
        m_loading = false;
        refresh();
        emit loaded();
        co_return;
    }
    try {
        auto bearer = services.bearer();
        const std::optional<QString> token = co_await std::move(bearer);
        if (!self)
            co_return;
        auto listing = services.list(token);
        const CloudPage page = co_await std::move(listing);
        if (!self)
            co_return;
        // The files are replaced only after a successful listing, which also clears an earlier
        // error. On failure the old files stay in m_files, behind the error face.
        m_files = myFilesPDFs(page.files);
        m_error.reset();
    } catch (const std::exception& error) {
        if (!self)
            co_return;
        m_error = failureText(error);
    } catch (...) {
        if (!self)
            co_return;
        m_error = fallbackFailure();
    }
    m_loading = false;
    refresh();
    emit loaded();
}

void MyFilesSheet::saveThisPDF()
{
    // One job at a time: a running save or the opening of a file both fill m_busy and make this
    // click do nothing.
    if (!m_state || m_busy)
        return;
    const QString file = SendCopies::writeDocument(*m_state, sendBaseName(*m_state));
    if (file.isEmpty())
        return;
    // Set before refresh, so that the rebuilt sheet already shows the progress row and a disabled
    // save button when the upload begins.
    m_busy = QStringLiteral("save");
    refresh();
    upload(file);
}

// Takes the path by value, since the caller's string is gone once the coroutine first waits. The
// folder around the file is removed whole, so the copy needs a folder of its own: for
// "/tmp/a/Report.pdf", all of "/tmp/a" goes. This happens before the test of self, so that closing
// the sheet doesn't leave the copy behind.
QCoro::Task<void> MyFilesSheet::upload(QString file)
{
    const QPointer<MyFilesSheet> self(this);
    const MyFilesServices services = MyFilesServices::shared();
    std::optional<QString> failure;
    try {
        auto bearer = services.bearer();
        const std::optional<QString> token = co_await std::move(bearer);
        auto sending = services.upload(file, token);
        co_await std::move(sending);
    } catch (const std::exception& error) {
        failure = failureText(error);
    } catch (...) {
        failure = fallbackFailure();
    }
    // The copy was only for the upload.
    QDir(QFileInfo(file).absolutePath()).removeRecursively();
    if (!self)
        co_return;
    m_busy.reset();
    if (failure) {
        m_error = failure;
        refresh();
        emit saveFinished();
        co_return;
    }
    // The busy state ends before the list is fetched again, so the save button is usable during
    // the reload. saveFinished follows loaded here, and self is tested again because the reload is
    // another wait.
    refresh();
    auto reload = load();
    co_await std::move(reload);
    if (self)
        emit saveFinished();
}

// `file` refers to the copy held by the clicked button's handler. It survives refresh because the
// old view is deleted later, and openFile then takes a copy of its own.
void MyFilesSheet::openButton(const CloudFile& file)
{
    m_busy = file.id;
    refresh();
    openFile(file);
}

// Downloads to a temporary folder, places the file in the folder for keeping, and opens it from
// there. Failures of the token, the download or the placing all end as one text in m_error.
QCoro::Task<void> MyFilesSheet::openFile(CloudFile file)
{
    const QPointer<MyFilesSheet> self(this);
    const MyFilesServices services = MyFilesServices::shared();
    std::optional<QString> failure;
    QString kept;
    try {
        auto bearer = services.bearer();
        const std::optional<QString> token = co_await std::move(bearer);
        auto fetching = services.download(file, token);
        const QString downloaded = co_await std::move(fetching);
        // The temporary folder is cleared when Parvel next starts, and edits saved in place would
        // go with it: the file is kept where the person's downloads go and opened from there.
        const QString folder = QFileInfo(downloaded).absolutePath();
        const QString keepIn = services.keepFolder ? services.keepFolder() : QDir::homePath();
        try {
            // Placing can fail after the download worked. The temporary folder is removed then
            // too, and the rethrow lets the outer handlers word the failure.
            kept = placeOutput(downloaded, QFileInfo(downloaded).fileName(), std::nullopt, keepIn);
        } catch (...) {
            QDir(folder).removeRecursively();
            throw;
        }
        QDir(folder).removeRecursively();
    } catch (const std::exception& error) {
        failure = failureText(error);
    } catch (...) {
        failure = fallbackFailure();
    }
    // A sheet closed during the download stops here: the placed file stays in its folder but isn't
    // opened.
    if (!self)
        co_return;
    m_busy.reset();
    if (failure) {
        m_error = failure;
        refresh();
        emit openFinished();
        co_return;
    }
    // Opened under the path placeOutput gave, not the temporary one, whose folder is already
    // removed. The signal goes out before accept closes the sheet.
    if (services.openDocument)
        services.openDocument(kept);
    emit openFinished();
    accept();
}

} // namespace parvel
