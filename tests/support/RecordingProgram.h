#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace parvel::test {

// A stand-in for a desktop program (xdg-email, xdg-open …), first on the PATH while it lives:
// it writes the arguments it was started with, one per line with a marker after each, so that a
// test reads exactly the argument vector a program would get.
class RecordingProgram {
public:
    explicit RecordingProgram(const QString& name)
    {
        m_log = m_bin.filePath(QStringLiteral("args.txt"));
        QFile script(m_bin.filePath(name));
        if (script.open(QIODevice::WriteOnly)) {
            const QByteArray log = QFile::encodeName(m_log);
            script.write("#!/bin/sh\nfor a in \"$@\"; do printf '%s<|>\\n' \"$a\"; done > \"" +
                         log + ".part\"\nmv \"" + log + ".part\" \"" + log + "\"\n");
            script.close();
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                  QFileDevice::ExeOwner);
        }
        m_path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(m_bin.path()) + ':' + m_path);
    }
    ~RecordingProgram() { qputenv("PATH", m_path); }
    RecordingProgram(const RecordingProgram&) = delete;
    RecordingProgram& operator=(const RecordingProgram&) = delete;

    bool started() const { return QFile::exists(m_log); }
    // The arguments of the last start, once the program has written them (nothing when it
    // isn't started in time); the next start writes afresh.
    QStringList arguments()
    {
        if (!QTest::qWaitFor([this] { return started(); }, 20000))
            return {};
        QFile written(m_log);
        if (!written.open(QIODevice::ReadOnly))
            return {};
        const QStringList out = QString::fromUtf8(written.readAll())
                                    .split(QStringLiteral("<|>\n"), Qt::SkipEmptyParts);
        written.remove();
        return out;
    }

private:
    QTemporaryDir m_bin;
    QString m_log;
    QByteArray m_path;
};

} // namespace parvel::test
