/*
 * Runs the launch sequence and sorts incoming files, URLs, desktop verbs and phone handoffs,
 * leaving the work itself to AppServices. handle sends a verb to its method; openDocuments keeps
 * the PDFs and passes other files to openURLs, which sorts them by kind and gives non-file URLs to
 * routeCallbackURL. Compress and run first note in m_pending what is wanted for a file, then open
 * it. Delayed steps hang on timers and on a guard for this object, so they end with it.
 */
#include "app/PDFAppDelegate.h"

#include "app/CombineIntoPDF.h"
#include "app/Configuration.h"
#include "utilities/PictureFiles.h"
#include "tools/VideoToolsSheet.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "system/FinderActions.h"

#include <QCoreApplication>
#include <QPointer>
#include <QFileInfo>
#include <QTimer>
#include <QUrlQuery>

#include <qcorosignal.h>
#include <qcorotimer.h>

#include <chrono>

namespace parvel {
namespace {

using namespace std::chrono_literals;

// Compares without stopping at the first difference, so that timing does not reveal how much of
// a guessed state was right.
bool equalStates(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8(), y = b.toUtf8();
    // Unequal lengths answer at once, which also keeps y[i] in range below. After that diff
    // collects the differing bits of the whole text and is 0 only when all bytes match.
    if (x.size() != y.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < x.size(); ++i)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0;
}

// The launch's delays are promises to the person ("about 0.5 s after launch"); a coarse timer may
// fire up to 5 % early, so these are precise.
QCoro::Task<> sleepPrecisely(std::chrono::milliseconds delay)
{
    // A local of a coroutine lives in its frame, so the timer outlasts the suspension and is still
    // there to fire.
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(delay);
    co_await qCoro(&timer, &QTimer::timeout);
}

// The delayed launch steps run only while the delegate that started them (and the services it
// holds) still exists: a delegate gone before its timers fire must not be called back.
QCoro::Task<> restoreSessionThenWhatsNew(QPointer<QObject> delegate, AppServices& services)
{
    // What's New comes about 1.5 s after the start, 500 ms and then 1000 ms. services is a plain
    // reference that tells nothing about its lifetime, so the delegate has to be tested again
    // after each wait.
    co_await sleepPrecisely(500ms);
    if (!delegate)
        co_return;
    services.restoreLastSession();
    co_await sleepPrecisely(1000ms);
    if (delegate)
        services.showWhatsNewIfUpdated();
}

QCoro::Task<> offerDefaultAppLater(QPointer<QObject> delegate, AppServices& services)
{
    // Started in the same launch as the session's restore, this comes about one second after
    // What's New, so the two prompts do not appear together.
    co_await sleepPrecisely(2500ms);
    if (delegate)
        services.offerDefaultPDFApp();
}

} // namespace

PDFAppDelegate::PDFAppDelegate(AppServices& services, Settings& settings, QObject* parent)
    : QObject(parent), m_services(services), m_settings(settings), m_pending(settings)
{
}

void PDFAppDelegate::setCombineBuilderFactory(
    std::function<std::unique_ptr<CombineBuilder>()> factory)
{
    // Until a factory is set, combineIntoPDF returns without doing anything.
    m_combineBuilderFactory = std::move(factory);
}

void PDFAppDelegate::applicationDidFinishLaunching(bool hidden)
{
    m_services.startMCPListener();
    m_services.startPhoneInbox();
    m_services.applyAppearance(settingString(m_settings, SettingKeys::appearance));
    m_services.purgeOldOriginals();
    m_services.registerGlobalHotKey();
    m_services.startWatchFolder();
    // The task is not awaited: it runs to its first wait and returns, so the services below are
    // set up before the session comes back.
    if (!hidden)
        restoreSessionThenWhatsNew(this, m_services);
    m_services.applyFinderActions();
    m_services.installNewTabHandler();
    m_services.installZoomMonitor();
    if (!hidden)
        offerDefaultAppLater(this, m_services);
    m_services.createUpdater();
    m_services.registerServicesProvider();

    // The tour starts by itself once per user, at the very first launch the person made.
    if (!hidden && !settingBool(m_settings, SettingKeys::tourDone) &&
        !settingBool(m_settings, SettingKeys::tourOffered)) {
        // Stored before the timer starts, so a quit within the 600 ms still counts as the one
        // offer and the next launch does not repeat it.
        setSetting(m_settings, SettingKeys::tourOffered, true);
        QTimer::singleShot(600ms, Qt::PreciseTimer, this, [this] { m_services.startTour(); });
    }
    // Outside the hidden check: the tour can still be asked for by notification after a hidden
    // launch.
    NotificationCenter::shared().observe(Notification::Tour, this,
                                         [this](const QVariantMap&) { m_services.startTour(); });
}

void PDFAppDelegate::applicationShouldTerminate()
{
    m_services.saveSession();
}

void PDFAppDelegate::newWindowForTab()
{
    m_services.openNewTab();
}

void PDFAppDelegate::handle(const LaunchRequest& request)
{
    switch (request.verb) {
    case LaunchRequest::Verb::Open: {
        QList<QUrl> urls;
        for (const QString& url : request.urls)
            urls << QUrl(url);
        openURLs(urls);
        openDocuments(request.files);
        // isEmpty leaves hidden out, hence the second test: a plain second start brings the
        // program forward, one with "--hidden" does not.
        if (request.isEmpty() && !request.hidden)
            m_services.activate();
        break;
    }
    case LaunchRequest::Verb::Compress:
        compressWithParvel(request.files);
        break;
    case LaunchRequest::Verb::Run:
        runInParvel(request.files, request.userData);
        break;
    case LaunchRequest::Verb::Combine:
        combineIntoPDF(request.files);
        break;
    case LaunchRequest::Verb::NewFromSelection:
        newPDFFromSelection();
        break;
    case LaunchRequest::Verb::NewTab:
        newWindowForTab();
        break;
    }
}

void PDFAppDelegate::openDocuments(const QStringList& files)
{
    QStringList pdfs, others;
    for (const QString& file : files)
        (isPDFPath(file) ? pdfs : others) << file;
    // One PDF opens straight away; two or more go to the choice together, so none of them is
    // opened here.
    if (pdfs.size() == 1)
        m_services.openDocument(pdfs.first());
    else if (pdfs.size() > 1)
        m_services.showDropChoice(pdfs);
    // openURLs tests the kinds again. None of these files is a PDF, so that call opens no document
    // and only pictures, videos and unknown files are left to it.
    if (!others.isEmpty()) {
        QList<QUrl> urls;
        for (const QString& file : std::as_const(others))
            urls << QUrl::fromLocalFile(file);
        openURLs(urls);
    }
}

void PDFAppDelegate::openURLs(const QList<QUrl>& urls)
{
    QStringList pictures, pdfs, videos, others;
    for (const QUrl& url : urls) {
        // Only local files go through the tests below. The first test that fits decides, so a file
        // is put in exactly one list.
        if (!url.isLocalFile()) {
            routeCallbackURL(url);
            continue;
        }
        const QString path = url.toLocalFile();
        if (isPictureFile(path))
            pictures << path;
        else if (isPDFPath(path))
            pdfs << path;
        else if (VideoToolsSheet::isVideoFile(path))
            videos << path;
        else
            others << path;
    }
    // A video can't be a document: its tools open for it instead.
    for (const QString& video : std::as_const(videos))
        m_services.showVideoTools(video);
    if (!others.isEmpty()) {
        QStringList names;
        for (const QString& other : std::as_const(others))
            names << QFileInfo(other).fileName();
        m_services.showMessage(others.size() == 1 ? tr("Parvel can't open this file")
                                                  : tr("Parvel can't open these files"),
                               tr("Parvel opens PDFs, makes PDFs from pictures and has tools for "
                                  "videos; this is none of those: %1")
                                   .arg(names.join(QStringLiteral(", "))));
    }
    if (!pictures.isEmpty()) {
        // Asks the person first, so it waits for the current event to finish.
        QTimer::singleShot(0, this, [this, pictures] { m_services.makePDFFromPictures(pictures); });
    }
    // Unlike openDocuments, this opens each PDF by itself, without the choice for several.
    for (const QString& pdf : std::as_const(pdfs))
        m_services.openDocument(pdf);
}

void PDFAppDelegate::routeCallbackURL(const QUrl& url)
{
    // Anyone can hand us a URL of our scheme (a web page, another program), so it counts only as
    // the answer to a sign-in this program started, carrying that sign-in's state.
    if (url.scheme().compare(urlScheme(), Qt::CaseInsensitive) != 0)
        return;
    const std::optional<QString> pending = m_services.pendingSignInState();
    const QString state = QUrlQuery(url).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // No pending state, or an empty one, refuses every URL. Without the isEmpty test a URL that
    // has no state parameter would match an empty pending state, as both would be empty strings.
    if (!pending || pending->isEmpty() || !equalStates(state, *pending)) {
        qInfo("Ignored a %s: link that answers no sign-in in progress.", qPrintable(url.scheme()));
        return;
    }
    // The callback is handled in a later turn of the event loop, with its own copy of the URL, and
    // is dropped if this object is gone by then.
    QTimer::singleShot(0, this, [this, url] { m_services.handleCallback(url); });
}

void PDFAppDelegate::openInParvel(const QStringList& files)
{
    for (const QString& file : files) {
        if (isPDFPath(file))
            m_services.openDocument(file);
    }
}

void PDFAppDelegate::compressWithParvel(const QStringList& files)
{
    for (const QString& file : files) {
        if (!isPDFPath(file))
            continue;
        // The request is stored under the file's path before the document opens. The other way
        // round, the document could look for it before it exists.
        m_pending.setTool(QStringLiteral("compress-pdf"), file);
        m_services.openDocument(file);
    }
}

void PDFAppDelegate::runInParvel(const QStringList& files, const std::optional<QString>& asked)
{
    // A later start hands its request over the local socket: the action is checked again here.
    std::optional<QString> userData = asked;
    // No action and an empty action both pass without a check, since neither names anything to
    // run.
    if (userData && !userData->isEmpty() && !FinderActions::isRunAction(*userData)) {
        qWarning("Refused the unknown action %s.", qPrintable(*userData));
        userData.reset();
    }
    for (const QString& file : files) {
        if (!isPDFPath(file))
            continue;
        // A missing, an empty and a refused action all arrive as an empty string: the PDF still
        // opens, with no particular action attached.
        m_pending.setAction(userData.value_or(QString()), file);
        m_services.openDocument(file);
    }
}

void PDFAppDelegate::combineIntoPDF(const QStringList& files)
{
    if (files.isEmpty() || !m_combineBuilderFactory)
        return;
    const std::unique_ptr<CombineBuilder> builder = m_combineBuilderFactory();
    // The qualified name reaches the free function; inside this class the plain name would mean
    // the member.
    const CombineOutcome outcome = parvel::combineIntoPDF(files, *builder);
    // Problems and a result can come together: with three files of which one fails, the message
    // says that some were left out and the combined PDF still opens. Without a written path only
    // the failure is told.
    if (!outcome.problems.isEmpty())
        m_services.showMessage(outcome.writtenPath.isEmpty() ? tr("The PDFs weren't combined")
                                                             : tr("Some files were left out"),
                               outcome.problems.join(QLatin1Char('\n')));
    if (!outcome.writtenPath.isEmpty())
        m_services.openDocument(outcome.writtenPath);
}

void PDFAppDelegate::newPDFFromSelection()
{
    m_services.makePDFFromSelection();
}

bool PDFAppDelegate::willContinueUserActivity(const QString& activityType) const
{
    return activityType == HandoffActivityType;
}

bool PDFAppDelegate::continueUserActivity(const UserActivity& activity)
{
    if (activity.activityType != HandoffActivityType)
        return false;
    // The answer true means that the activity is accepted, not that the PDF has arrived; receiving
    // it starts after this call has returned.
    QTimer::singleShot(0, this, [this, activity] { m_services.receiveHandoffPDF(activity); });
    return true;
}

void PDFAppDelegate::didFailToContinueUserActivity(const QString& activityType, int errorCode,
                                                   const QString& description)
{
    // A cancel is the person's own choice, so it shows no message, and neither does a failure of
    // another activity type.
    if (activityType != HandoffActivityType || errorCode == UserCancelledErrorCode)
        return;
    m_services.showHandoffFailure(description);
}

} // namespace parvel
