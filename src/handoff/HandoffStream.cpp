#include "handoff/HandoffStream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvel {
namespace {

class SteadyClock final : public HandoffClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

} // namespace

const HandoffClock& HandoffClock::system()
{
    static const SteadyClock clock;
    return clock;
}

PosixHandoffStream::PosixHandoffStream(int fd) : m_fd(fd) {}

PosixHandoffStream::~PosixHandoffStream()
{
    close();
}

std::optional<HandoffStreams> PosixHandoffStream::overSocket(int fd)
{
    const int second = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (second < 0) {
        ::close(fd);
        return std::nullopt;
    }
    HandoffStreams streams;
    streams.input = std::make_unique<PosixHandoffStream>(fd);
    streams.output = std::make_unique<PosixHandoffStream>(second);
    return streams;
}

void PosixHandoffStream::open()
{
    if (m_status != Status::notOpen)
        return;
    // Never blocking: the transfer waits with poll(2) and its own time limits, and a write of a
    // large piece into a pipe would otherwise wait for all of it however long the reader takes.
    const int flags = m_fd >= 0 ? ::fcntl(m_fd, F_GETFL) : -1;
    if (flags < 0 || ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        fail(m_fd >= 0 ? errno : EBADF);
        return;
    }
    m_status = Status::open;
}

bool PosixHandoffStream::waitFor(short events, std::chrono::milliseconds slice)
{
    if (m_fd < 0 || m_status == Status::closed)
        return false;
    pollfd entry{m_fd, events, 0};
    const int ready = ::poll(&entry, 1, int(slice.count()));
    // An error or a hang-up is something a read or a write reports: it counts as ready.
    return ready > 0;
}

bool PosixHandoffStream::waitReadable(std::chrono::milliseconds slice)
{
    return waitFor(POLLIN, slice);
}

bool PosixHandoffStream::waitWritable(std::chrono::milliseconds slice)
{
    return waitFor(POLLOUT, slice);
}

void PosixHandoffStream::fail(int error)
{
    m_status = Status::error;
    m_error = QString::fromLocal8Bit(std::strerror(error));
}

qint64 PosixHandoffStream::read(char* into, qint64 size)
{
    if (m_fd < 0 || m_status == Status::closed)
        return -1;
    for (;;) {
        const ssize_t n = ::read(m_fd, into, size_t(size));
        if (n > 0)
            return n;
        if (n == 0) {
            m_status = Status::atEnd;
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == ECONNRESET) {
            m_status = Status::atEnd;
            return 0;
        }
        fail(errno);
        return -1;
    }
}

qint64 PosixHandoffStream::write(const char* from, qint64 size)
{
    if (m_fd < 0 || m_status == Status::closed)
        return -1;
    for (;;) {
        // A socket whose other end went must not raise SIGPIPE in the program: it is the end
        // of this transfer, nothing more.
        ssize_t n = ::send(m_fd, from, size_t(size), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == ENOTSOCK)
            n = ::write(m_fd, from, size_t(size));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        if (errno == EPIPE || errno == ECONNRESET) {
            m_status = Status::atEnd;
            return 0;
        }
        fail(errno);
        return -1;
    }
}

void PosixHandoffStream::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_status = Status::closed;
}

} // namespace parvel
