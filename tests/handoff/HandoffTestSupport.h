#pragma once

#include "handoff/HandoffFailure.h"
#include "handoff/HandoffStream.h"

#include <QByteArray>
#include <QString>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace parvel::test {

// A clock that moves only when the test moves it.
class FakeClock final : public HandoffClock {
public:
    time_point now() const override { return time_point(std::chrono::milliseconds(m_ms.load())); }
    void advance(std::chrono::milliseconds by) { m_ms += by.count(); }

private:
    std::atomic<long long> m_ms{1'000'000};
};

// The phone's end of a connected socket pair; the computer's end becomes the transfer's streams.
class PhoneEnd {
public:
    PhoneEnd()
    {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
            m_fd = fds[1];
            if (auto made = PosixHandoffStream::overSocket(fds[0]))
                streams = std::move(*made);
        }
    }
    ~PhoneEnd() { close(); }

    void write(const QByteArray& bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += n;
        }
    }
    // Reads until `count` bytes are in or the other side closed.
    QByteArray read(qsizetype count) const
    {
        QByteArray bytes;
        char buffer[65536];
        while (bytes.size() < count) {
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }
    // True once the computer's side has closed its end (the next read finds the end).
    bool sawEnd() const
    {
        char byte;
        return ::read(m_fd, &byte, 1) == 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    HandoffStreams streams;

private:
    int m_fd = -1;
};

// A frame built byte by byte, so that tests can break any field of it.
inline QByteArray rawFrame(const QByteArray& name, std::uint64_t count, const QByteArray& body,
                           char version = 1, std::optional<int> nameLength = std::nullopt)
{
    QByteArray frame("PVHO");
    frame.append(version);
    const int length = nameLength.value_or(int(name.size()));
    frame.append(char((length >> 8) & 0xff));
    frame.append(char(length & 0xff));
    frame.append(name);
    for (int i = 7; i >= 0; --i)
        frame.append(char((count >> (8 * i)) & 0xff));
    frame.append(body);
    return frame;
}

} // namespace parvel::test
