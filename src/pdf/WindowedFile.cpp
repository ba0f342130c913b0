#include "pdf/WindowedFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

fz_stream* openWindowedFile(fz_context* c, const char* path)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fz_throw(c, FZ_ERROR_GENERIC, "cannot open %s: %s", path, std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fz_throw(c, FZ_ERROR_GENERIC, "cannot open %s: %s", path, std::strerror(error));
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

} // namespace parvel::pdf::detail
