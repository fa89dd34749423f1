// Fuzz target: the descriptor line reader, fed from a pipe in fuzzed chunks.
//
// Input: one schedule byte, then packets, each a length byte (1 to 42
// bytes follow) and its bytes. The pipe is in packet mode (O_DIRECT), so
// each read of the reader returns exactly one packet: the chunk boundaries
// are the fuzzed ones, in a single thread, with no timing involved. The
// pipe is filled before reading (within its capacity) and its write end is
// closed, so the input then ends. The schedule byte makes some calls name
// another descriptor (one at end of input, or a closed one), which must
// hand out what the shared stash holds. Every result is compared with a
// model of the reader; the input ends with a null result, which leaves the
// process-wide stash empty again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>

#include "fuzz_support.h"
#include "libzux/libzux.h"

namespace {

const size_t k_read_size = 42;

// What the reader has taken from the descriptor and not handed out yet,
// and the chunks still in the pipe (each cut at its first zero byte, as the
// reader sees it).
struct s_model {
    std::string pending;
    std::deque<std::string> chunks;
};
using t_model = s_model;

// The model of one call: from_pipe tells whether the call names the pipe.
std::optional<std::string> model_pull(t_model &m, bool from_pipe) {
    std::string work;
    size_t nl;

    if (m.pending.find('\n') != std::string::npos)
        work = m.pending;
    else {
        work = m.pending;
        while (from_pipe && !m.chunks.empty()) {
            std::string chunk = m.chunks.front();
            m.chunks.pop_front();
            work += chunk;
            if (chunk.find('\n') != std::string::npos)
                break;
        }
    }
    m.pending.clear();
    if (work.empty())
        return std::nullopt;
    nl = work.find('\n');
    if (nl == std::string::npos)
        return work;
    m.pending = work.substr(nl + 1);
    return work.substr(0, nl + 1);
}

int end_of_input_fd() {
    static int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

    if (fd == -1)
        fuzz_fail("open /dev/null");
    return fd;
}

// Fills the packet pipe; the chunks that went in are the model's.
void fill(int fd, const uint8_t *data, size_t size, t_model &m) {
    size_t i = 0;

    while (i < size) {
        size_t len = data[i++] % k_read_size + 1;

        if (len > size - i)
            len = size - i;
        if (len == 0)
            break;
        ssize_t put = write(fd, data + i, len);
        if (put != static_cast<ssize_t>(len))
            break;
        const char *text = reinterpret_cast<const char *>(data + i);
        m.chunks.push_back(std::string(text, strnlen(text, len)));
        i += len;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int fds[2];
    t_model m;

    if (size < 1)
        return 0;
    if (pipe2(fds, O_DIRECT | O_CLOEXEC) == -1)
        fuzz_fail("pipe2");
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
    fill(fds[1], data + 1, size - 1, m);
    close(fds[1]);

    const unsigned schedule = data[0];
    const int other = (schedule & 8) ? -1 : end_of_input_fd();
    // every call on the pipe hands out a line or ends; at most every second
    // call names the other descriptor
    const size_t limit = 2 * size + 8;
    bool ended = false;
    for (size_t k = 0; k < limit && !ended; k++) {
        bool from_pipe = schedule == 0 || (k + schedule) % ((schedule & 7) + 2) != 0;
        std::optional<std::string> expected = model_pull(m, from_pipe);
        char *line = zu_pull_line(from_pipe ? fds[0] : other);

        FUZZ_CHECK(expected.has_value() == (line != nullptr));
        if (line) {
            FUZZ_CHECK(line[0] != '\0');
            FUZZ_CHECK(*expected == line);
        }
        free(line);
        ended = from_pipe && !expected && m.chunks.empty();
    }
    FUZZ_CHECK(ended);
    // no end-of-input state: the next call reads again, and finds nothing
    FUZZ_CHECK(zu_pull_line(fds[0]) == nullptr);
    close(fds[0]);
    return 0;
}
