#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace parvel {

// The clock the transfer's time limits are measured on; tests put a clock of their own in.
class HandoffClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~HandoffClock() = default;
    virtual time_point now() const = 0;
    // The real monotonic clock.
    static const HandoffClock& system();
};

// One direction of the connection to the other device, as the transfer uses it: the transport
// interface. The transfer polls it from its worker thread; nothing is ever called on it from two
// threads at once.
class HandoffStream {
public:
    enum class Status { notOpen, opening, open, atEnd, closed, error };

    virtual ~HandoffStream() = default;

    virtual void open() = 0;
    virtual Status status() const = 0;
    // What put the stream in the error state, when the transport could say; else empty.
    virtual QString errorText() const = 0;
    // Waits at most `slice` until a read would not block: bytes are there, the other side ended
    // or an error is pending. True when so.
    virtual bool waitReadable(std::chrono::milliseconds slice) = 0;
    // Waits at most `slice` until a write can take bytes. True when so.
    virtual bool waitWritable(std::chrono::milliseconds slice) = 0;
    // Bytes read: at most `size`; 0 when nothing could be read, which is the end of the stream
    // when the status has become atEnd; negative on an error (the status is then error).
    virtual qint64 read(char* into, qint64 size) = 0;
    // Bytes taken: at most `size`; 0 when none could be taken, or the other side is gone (the
    // status is then atEnd); negative on an error.
    virtual qint64 write(const char* from, qint64 size) = 0;
    virtual void close() = 0;
};

// The two streams of one transfer: bytes from the other device, and bytes to it. Handed from
// the main thread to the worker, which closes both when it is done.
struct HandoffStreams {
    std::unique_ptr<HandoffStream> input;
    std::unique_ptr<HandoffStream> output;
};

// A stream over a POSIX file descriptor (a connected socket, a pipe), waited on with poll(2).
// It owns the descriptor and closes it when closed or destroyed.
class PosixHandoffStream final : public HandoffStream {
public:
    explicit PosixHandoffStream(int fd);
    ~PosixHandoffStream() override;
    PosixHandoffStream(const PosixHandoffStream&) = delete;
    PosixHandoffStream& operator=(const PosixHandoffStream&) = delete;

    // Both streams over one connected socket; the descriptor is taken over (and duplicated for
    // the second stream). Nothing when it can't be duplicated.
    static std::optional<HandoffStreams> overSocket(int fd);

    void open() override;
    Status status() const override { return m_status; }
    QString errorText() const override { return m_error; }
    bool waitReadable(std::chrono::milliseconds slice) override;
    bool waitWritable(std::chrono::milliseconds slice) override;
    qint64 read(char* into, qint64 size) override;
    qint64 write(const char* from, qint64 size) override;
    void close() override;

private:
    bool waitFor(short events, std::chrono::milliseconds slice);
    void fail(int error);

    int m_fd;
    Status m_status = Status::notOpen;
    QString m_error;
};

// A continued activity of the phone, as the platform hands it over: asked once for the
// activity's two streams, it answers through `deliver`, from any thread, with both streams,
// with the platform's error, or with neither.
class HandoffContinuation {
public:
    using Delivery =
        std::function<void(std::unique_ptr<HandoffStream> input,
                           std::unique_ptr<HandoffStream> output, std::optional<QString> error)>;
    virtual ~HandoffContinuation() = default;
    virtual void getContinuationStreams(Delivery deliver) = 0;
};

} // namespace parvel
