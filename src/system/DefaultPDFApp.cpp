/*
 * Asks the desktop, through the xdg-mime tool, which program opens PDFs, and offers to make this
 * one the default. offerDefaultPDFApp() checks first and then shows the box; offerWhenNotDefault()
 * skips the check for a caller that already has the answer. The check blocks the caller, while the
 * change runs in the background and reports through `done`.
 */
#include "system/DefaultPDFApp.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>

namespace parvel::DefaultPDFApp {
namespace {

const QString kPDFType = QStringLiteral("application/pdf");

} // namespace

bool isDefaultPDFApp()
{
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"), kPDFType});
    // Also false when the tool can't be started, so a missing xdg-mime reads as not the default.
    // One still running after 5 seconds is killed and given 200 ms to end before `query` is
    // destroyed.
    if (!query.waitForFinished(5000)) {
        query.kill();
        query.waitForFinished(200);
        return false;
    }
    if (query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0)
        return false;
    return QString::fromUtf8(query.readAllStandardOutput()).trimmed() == QLatin1String(desktopFile);
}

void makeDefaultPDFApp(std::function<void()> done)
{
    // Owned by the application, so it outlives this call.
    auto* process = new QProcess(qApp);
    QObject::connect(process, &QProcess::finished, process, [process, done] {
        process->deleteLater();
        if (done)
            done();
    });
    // A failed start emits no finished(), so `done` has to run from here. A crash reports an error
    // and then finished(), hence the early return, which keeps `done` to one call. It gets no
    // result, whether or not the tool succeeded.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, done](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        process->deleteLater();
        if (done)
            done();
    });
    process->start(QStringLiteral("xdg-mime"),
                   {QStringLiteral("default"), QString::fromLatin1(desktopFile), kPDFType});
}

void offerDefaultPDFApp(Settings& settings, const QIcon& icon, QWidget* parent)
{
    // The stored answer is read first, which spares starting a process once the person has asked
    // not to be asked.
    if (settingBool(settings, SettingKeys::defaultAppNoAsk) || isDefaultPDFApp())
        return;
    offerWhenNotDefault(settings, icon, parent);
}

void offerWhenNotDefault(Settings& settings, const QIcon& icon, QWidget* parent)
{
    if (settingBool(settings, SettingKeys::defaultAppNoAsk))
        return;
    QMessageBox box(parent);
    const QIcon shown = icon.isNull() ? QApplication::windowIcon() : icon;
    if (shown.isNull())
        box.setIcon(QMessageBox::Question);
    else
        box.setIconPixmap(shown.pixmap(64));
    box.setWindowTitle(QStringLiteral("Parvel"));
    box.setTextFormat(Qt::PlainText);
    box.setText(QApplication::translate("DefaultPDFApp", "Open PDFs with Parvel?"));
    box.setInformativeText(QApplication::translate(
        "DefaultPDFApp", "Double-clicking a PDF in your file manager, mail app or downloads will "
                         "open it here, ready to edit, sign or translate. You can change this any "
                         "time in Settings."));
    QPushButton* make = box.addButton(QApplication::translate("DefaultPDFApp", "Make Parvel the Default"),
                                      QMessageBox::AcceptRole);
    box.addButton(QApplication::translate("DefaultPDFApp", "Not Now"), QMessageBox::RejectRole);
    box.setDefaultButton(make);
    auto* noAsk = new QCheckBox(QApplication::translate("DefaultPDFApp", "Don't ask again"), &box);
    box.setCheckBox(noAsk);
    box.exec();
    // Closing the box (Esc, the window's close button) counts as "Not Now"; the tick counts
    // whichever way it closed.
    if (noAsk->isChecked())
        setSetting(settings, SettingKeys::defaultAppNoAsk, true);
    if (box.clickedButton() == make)
        makeDefaultPDFApp();
}

} // namespace parvel::DefaultPDFApp
