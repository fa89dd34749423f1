#include <algorithm>
#include <cstdlib>
#include <new>
#include <unistd.h>

#include "libzux/libzux.h"

namespace {
// A reader of `fd` with a buffer of `size` bytes and nothing in it, whose
// blocks may grow to `most` bytes.
void reader_setup(t_reader &rd, int fd, bool seekable, size_t size, size_t most,
                  void (*after_read)(void *), void *arg) {
    rd.fd = fd;
    rd.seekable = seekable;
    rd.size = size;
    rd.block = size;
    rd.most = most;
    rd.buf.reset(static_cast<char *>(std::malloc(size)));
    if (!rd.buf)
        throw std::bad_alloc();
    rd.pos = 0;
    rd.len = 0;
    rd.after_read = after_read;
    rd.after_read_arg = arg;
    rd.error = 0;
    rd.lost_heredoc = false;
}
} // namespace

void zu_reader_init(t_reader &rd, int fd, void (*after_read)(void *), void *arg) {
    const bool seekable = lseek(fd, 0, SEEK_CUR) != -1;

    if (seekable)
        reader_setup(rd, fd, true, ZU_READER_BLOCK_FIRST, ZU_READER_BLOCK, after_read, arg);
    else
        reader_setup(rd, fd, false, 1, 1, after_read, arg);
}

void zu_reader_init_private(t_reader &rd, int fd) {
    reader_setup(rd, fd, false, ZU_READER_BLOCK_FIRST, ZU_READER_BLOCK, nullptr, nullptr);
}

void zu_reader_init_text(t_reader &rd, std::string_view text) {
    const size_t size = std::max<size_t>(text.size(), 1);

    reader_setup(rd, -1, false, size, size, nullptr, nullptr);
    text.copy(rd.buf.get(), text.size());
    rd.len = text.size();
}
