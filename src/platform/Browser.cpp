#include "platform/Browser.h"

#include <QDesktopServices>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <memory>

namespace parvel {

void openInBrowser(const QUrl& url, std::function<void(bool opened)> opened)
{
    auto tell = std::make_shared<std::function<void(bool)>>(std::move(opened));
    const auto answer = [tell](bool result) {
        if (!*tell)
            return;
        auto once = std::move(*tell);
        *tell = nullptr;
        once(result);
    };
    const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (xdgOpen.isEmpty()) {
        // Qt looks for a browser of its own; without one it only writes to standard error.
        const bool result = QDesktopServices::openUrl(url);
        QTimer::singleShot(0, [answer, result] { answer(result); });
        return;
    }
    // "xdg-open" succeeds or fails by its exit status: 3 and 4 mean no program took the page.
    // The address goes as one argument, never through a shell.
    auto* process = new QProcess;
    process->setProgram(xdgOpen);
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, answer](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         answer(false);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::finished, process,
                     [process, answer](int code, QProcess::ExitStatus status) {
                         answer(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    process->start();
}

} // namespace parvel
