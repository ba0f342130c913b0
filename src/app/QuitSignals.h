#pragma once

#include <QObject>

class QSocketNotifier;

namespace parvel {

// Turns the signals by which the desktop or a terminal ends a program (SIGTERM, SIGINT, SIGHUP)
// into an ordinary event of the main loop, so that the program can quit properly instead of
// dying where it stands. The handler only writes the signal's number into a pipe; everything
// else happens on the main thread. One object at a time; it puts the default handling back when
// it goes.
class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or a handler could not be set up (the signals then end the program).
    bool isInstalled() const { return m_notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void readPipe();

    int m_fds[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};

} // namespace parvel
