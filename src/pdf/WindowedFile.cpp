#include "pdf/WindowedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace parvel::pdf::detail {

namespace {

constexpr size_t kWindow = 64 * 1024;

struct Window {
    int fd = -1;
    int64_t size = 0;
    int64_t start = 0; // the file offset of data[0]
    size_t length = 0; // bytes of the file in data
    unsigned char data[kWindow];
};

int nextWindow(fz_context* c, fz_stream* stm, size_t)
{
    auto* w = static_cast<Window*>(stm->state);
    const int64_t at = stm->pos;
    ssize_t n;
    do {
        n = ::pread(w->fd, w->data, kWindow, off_t(at));
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "read error: %s", std::strerror(errno));
    w->start = at;
    w->length = size_t(n);
    stm->rp = w->data;
    stm->wp = w->data + n;
    stm->pos = at + n;
    if (n == 0)
        return EOF;
    return *stm->rp++;
}

void seekWindow(fz_context* c, fz_stream* stm, int64_t offset, int whence)
{
    auto* w = static_cast<Window*>(stm->state);
    // fz_seek hands relative seeks over as absolute ones.
    const int64_t target = whence == SEEK_END ? w->size + offset : offset;
    if (target < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot seek before the start of the file");
    if (target >= w->start && target <= w->start + int64_t(w->length)) {
        stm->rp = w->data + (target - w->start);
        stm->wp = w->data + w->length;
        stm->pos = w->start + int64_t(w->length);
    } else {
        w->start = target;
        w->length = 0;
        stm->rp = stm->wp = w->data;
        stm->pos = target;
    }
}

void dropWindow(fz_context* c, void* state)
{
    auto* w = static_cast<Window*>(state);
    if (w->fd >= 0)
        ::close(w->fd);
    fz_free(c, w);
}

// What is written out is handed to the kernel for the disk in pieces this large.
constexpr int64_t kWritebackStep = 4 << 20;
constexpr int kOutputBuffer = 16 * 1024; // larger writes go straight through

// Flushes the file being written to the disk (fdatasync) on a thread of its own whenever asked,
// so that a device with a cache of its own takes a large file a few megabytes at a time while
// writing goes on, not all of it in the final flush. The first error it meets is kept for the
// writer: a flush that reported it here would not report it again to the final one.
struct Flusher {
    std::mutex mutex;
    std::condition_variable wake;
    bool asked = true;
    bool done = false;
    int error = 0;
    std::thread thread;

    void run(int fd)
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return asked || done; });
            if (done)
                return;
            asked = false;
            lock.unlock();
            const int failed = ::fdatasync(fd) != 0 ? errno : 0;
            lock.lock();
            if (failed && !error)
                error = failed;
        }
    }
};

struct FileOutput {
    int fd = -1;
    int64_t written = 0;       // bytes handed to write(2)
    int64_t writebackFrom = 0; // the first byte not yet handed to writeback
    bool durable = false;
    std::unique_ptr<Flusher> flusher;

    // Asks for a flush, starting the thread that does them on the first ask (a small file never
    // needs one). Without a thread, the final flush does it all.
    void askFlush() noexcept
    {
        if (flusher) {
            {
                std::lock_guard lock(flusher->mutex);
                flusher->asked = true;
            }
            flusher->wake.notify_one();
            return;
        }
        try {
            auto f = std::make_unique<Flusher>();
            Flusher* raw = f.get();
            f->thread = std::thread([raw, fd = fd] { raw->run(fd); });
            flusher = std::move(f);
        } catch (...) {
        }
    }

    // Stops the flushing thread; answers the first error a flush met, or 0.
    int stopFlushing() noexcept
    {
        if (!flusher)
            return 0;
        {
            std::lock_guard lock(flusher->mutex);
            flusher->done = true;
        }
        flusher->wake.notify_one();
        flusher->thread.join();
        const int error = flusher->error;
        flusher.reset();
        return error;
    }

    ~FileOutput()
    {
        stopFlushing();
        if (fd >= 0)
            ::close(fd);
    }
};

void writeAll(fz_context* c, int fd, const unsigned char* data, size_t size, int64_t at)
{
    while (size > 0) {
        const ssize_t n = at < 0 ? ::write(fd, data, size) : ::pwrite(fd, data, size, off_t(at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fz_throw(c, FZ_ERROR_GENERIC, "cannot write: %s", std::strerror(n < 0 ? errno : EIO));
        data += n;
        size -= size_t(n);
        if (at >= 0)
            at += n;
    }
}

void writeOutput(fz_context* c, void* state, const void* data, size_t size)
{
    auto* o = static_cast<FileOutput*>(state);
    writeAll(c, o->fd, static_cast<const unsigned char*>(data), size, -1);
    o->written += int64_t(size);
    if (o->durable && o->written - o->writebackFrom >= kWritebackStep) {
        // Starts the writing (it doesn't wait for the disk), and has the device take what came
        // before; a kernel without it leaves everything to the flushes.
        ::sync_file_range(o->fd, o->writebackFrom, o->written - o->writebackFrom,
                          SYNC_FILE_RANGE_WRITE);
        o->writebackFrom = o->written;
        o->askFlush();
    }
}

int64_t tellOutput(fz_context*, void* state)
{
    return static_cast<FileOutput*>(state)->written;
}

void closeOutput(fz_context* c, void* state)
{
    const int error = static_cast<FileOutput*>(state)->stopFlushing();
    if (error)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot write: %s", std::strerror(error));
}

void dropOutput(fz_context*, void* state)
{
    delete static_cast<FileOutput*>(state);
}

fz_stream* windowOver(fz_context* c, int fd, const char* name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fz_throw(c, FZ_ERROR_GENERIC, "cannot open %s: %s", name, std::strerror(error));
    }
    Window* w = nullptr;
    fz_try(c)
    {
        w = fz_malloc_struct(c, Window);
    }
    fz_catch(c)
    {
        ::close(fd);
        fz_rethrow(c);
    }
    w->fd = fd;
    w->size = st.st_size;
    fz_stream* stm = fz_new_stream(c, w, nextWindow, dropWindow); // drops `w` when it fails
    stm->seek = seekWindow;
    return stm;
}

} // namespace

fz_stream* openWindowedFile(fz_context* c, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot open %s: %s", path, std::strerror(errno));
    return windowOver(c, fd, path);
}

fz_stream* openWindowedDescriptor(fz_context* c, int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot read the file: %s", std::strerror(errno));
    return windowOver(c, own, "the file");
}

fz_output* openFileOutput(fz_context* c, const char* path, bool durable)
{
    // Made private: it holds a copy of the document while it is written. A file that is to take
    // another's place is given that one's access rights only once it is whole.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot open %s: %s", path, std::strerror(errno));
    auto* o = new (std::nothrow) FileOutput;
    if (!o) {
        ::close(fd);
        fz_throw(c, FZ_ERROR_MEMORY, "out of memory");
    }
    o->fd = fd;
    o->durable = durable;
    // Drops `o` when it fails.
    fz_output* out = fz_new_output(c, kOutputBuffer, o, writeOutput, closeOutput, dropOutput);
    out->tell = tellOutput;
    return out;
}

void patchFileOutput(fz_context* c, fz_output* out, int64_t offset, const char* bytes, size_t size)
{
    auto* o = static_cast<FileOutput*>(out->state);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    const int64_t end = offset + int64_t(size);
    if (offset < 0 || end > o->written + (out->wp - out->bp))
        fz_throw(c, FZ_ERROR_GENERIC, "cannot patch what was not written");
    // What is still in the buffer is patched there, the rest in the file.
    if (end > o->written) {
        const int64_t from = std::max(offset, o->written);
        std::memcpy(out->bp + (from - o->written), data + (from - offset), size_t(end - from));
    }
    if (offset < o->written)
        writeAll(c, o->fd, data, size_t(std::min(end, o->written) - offset), offset);
}

} // namespace parvel::pdf::detail
