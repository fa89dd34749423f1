// Fuzz target: the line reader (zu_reader_line) on the inputs korvat gives
// it, with the reads cut where the fuzzer chooses.
//
// Input: a mode byte, a take byte, then packets, each a length byte (1 to
// 256 bytes follow) and its bytes; the input text is the packets' bytes in
// order. The low two bits of the mode choose the reader:
//   0  a shared pipe (zu_reader_init on a pipe): one byte per read;
//   1  a private reader (zu_reader_init_private) on a pipe in packet mode
//      (O_DIRECT), where each read returns exactly one packet: the chunk
//      boundaries are the fuzzed ones, in one thread, with no timing;
//   2  a seekable file (zu_reader_init on a memory file): block reads;
//   3  a text (zu_reader_init_text).
// A pipe is filled before the first read (within its capacity: the text is
// what went in) and its write end closed. For the shared inputs (0 and 2),
// after every (mode >> 2) % 4 + 1 lines the reader gives back what it read
// ahead, and then another reader of the same input (a program) takes the
// next `take` bytes, which the reader must then never return.
//
// The property is byte-exactness: each line is the next bytes of the input
// up to and without the line feed that ends it (or up to the end), minus
// its NUL bytes, so that the lines, each with the line feed that ended it,
// give back every byte of the input in order but the NUL bytes and those
// the program took; then the end, and the end again. From the shared pipe
// the reader never holds a byte beyond the line (what the pipe still holds
// is exactly the rest of the input), and after_read runs once per read;
// from the file, given back, the offset stands right after the consumed
// bytes.
//
// Bit 4 of the mode takes lines in runs too: after each line, the run of
// whole lines that the reader holds (zu_reader_lines) must be the next
// bytes of the input, whole lines without a NUL byte (from a text, all of
// them up to the first line with one; from the shared pipe, none), and the
// first (mode >> 2) % 4 + 1 lines of it are taken (zu_reader_take).

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "libzux/libzux.h"

namespace {

enum e_mode { SHARED_PIPE, PACKET_PIPE, FILE_INPUT, TEXT_INPUT };

size_t g_after_reads = 0;
void count_reads(void *) {
    g_after_reads++;
}

// The packets of the input: each is a length byte (one to 256 bytes follow)
// and that many bytes, the last one cut at the input's end.
std::vector<std::string_view> packets(const uint8_t *data, size_t size) {
    std::vector<std::string_view> found;

    for (size_t i = 0; i < size;) {
        const size_t wanted = static_cast<size_t>(data[i++]) + 1;
        const size_t len = std::min(wanted, size - i);
        found.emplace_back(reinterpret_cast<const char *>(data + i), len);
        i += len;
    }
    return found;
}

// Writes the packets into `fd` (non-blocking) until the input or the pipe's
// room ends; the text is what went in.
std::string fill(int fd, const uint8_t *data, size_t size) {
    std::string text;

    for (std::string_view packet : packets(data, size)) {
        if (packet.empty())
            break;
        const ssize_t put = write(fd, packet.data(), packet.size());
        if (put <= 0)
            break;
        text.append(packet.data(), static_cast<size_t>(put));
        if (static_cast<size_t>(put) != packet.size())
            break;
    }
    return text;
}

// The text of the packets, without a pipe.
std::string packets_text(const uint8_t *data, size_t size) {
    std::string text;

    for (std::string_view packet : packets(data, size))
        text.append(packet);
    return text;
}

std::string without_nul(std::string_view bytes) {
    std::string out;

    for (char c : bytes)
        if (c != '\0')
            out.push_back(c);
    return out;
}

int pipe_unread(int fd) {
    int n = -1;

    if (ioctl(fd, FIONREAD, &n) == -1)
        fuzz_fail("FIONREAD");
    return n;
}

// The bytes that a program reading `fd` takes: exactly the next ones.
void program_takes(int fd, std::string_view &rest, size_t take) {
    take = std::min(take, rest.size());
    std::string got(take, '\0');
    size_t done = 0;

    while (done < take) {
        ssize_t n = read(fd, got.data() + done, take - done);
        if (n == -1 && errno == EINTR)
            continue;
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(std::string_view(got.data(), take) == rest.substr(0, take));
    rest.remove_prefix(take);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2)
        return 0;
    const e_mode mode = static_cast<e_mode>(data[0] & 3);
    const size_t every = (data[0] >> 2) % 4 + 1;
    const bool runs = (data[0] & 16) != 0;
    const size_t take = data[1];
    data += 2;
    size -= 2;

    int fds[2] = {-1, -1};
    std::string text;
    t_reader rd{};
    g_after_reads = 0;
    if (mode == SHARED_PIPE || mode == PACKET_PIPE) {
        if (pipe2(fds, O_CLOEXEC | (mode == PACKET_PIPE ? O_DIRECT : 0)) == -1)
            fuzz_fail("pipe2");
        fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
        fcntl(fds[1], F_SETFL, fcntl(fds[1], F_GETFL) | O_NONBLOCK);
        text = fill(fds[1], data, size);
        close(fds[1]);
        if (mode == SHARED_PIPE)
            zu_reader_init(rd, fds[0], count_reads);
        else
            zu_reader_init_private(rd, fds[0]);
        FUZZ_CHECK(!rd.seekable);
    } else if (mode == FILE_INPUT) {
        text = packets_text(data, size);
        fds[0] = memfd_create("line-reader-fuzz", MFD_CLOEXEC);
        if (fds[0] == -1 ||
            write(fds[0], text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
            lseek(fds[0], 0, SEEK_SET) != 0)
            fuzz_fail("memfd");
        zu_reader_init(rd, fds[0], count_reads);
        FUZZ_CHECK(rd.seekable);
    } else {
        text = packets_text(data, size);
        zu_reader_init_text(rd, text);
    }

    // what the input still holds for the reader, and what a read can give
    std::string_view rest(text);
    // the reads the shared pipe must have had: one per byte the reader
    // took, and one for each end it met
    size_t reads = 0;
    size_t lines = 0;
    std::string line;
    while (true) {
        e_read got = zu_reader_line(rd, line);
        if (got == READ_END) {
            FUZZ_CHECK(rest.empty());
            reads++;
            break;
        }
        FUZZ_CHECK(got == READ_LINE);
        size_t nl = rest.find('\n');
        size_t taken = nl == std::string_view::npos ? rest.size() : nl + 1;
        FUZZ_CHECK(taken > 0);
        FUZZ_CHECK(line == without_nul(rest.substr(0, nl == std::string_view::npos ? taken : nl)));
        reads += taken + (nl == std::string_view::npos);
        rest.remove_prefix(taken);
        lines++;
        if (runs) {
            const std::string_view run = zu_reader_lines(rd);
            FUZZ_CHECK(run == rest.substr(0, run.size()));
            FUZZ_CHECK(run.empty() || run.back() == '\n');
            FUZZ_CHECK(run.find('\0') == std::string_view::npos);
            if (mode == SHARED_PIPE)
                FUZZ_CHECK(run.empty());
            if (mode == TEXT_INPUT) {
                const std::string_view clean = rest.substr(0, rest.find('\0'));
                const size_t last = clean.rfind('\n');
                FUZZ_CHECK(run.size() == (last == std::string_view::npos ? 0 : last + 1));
            }
            size_t taken_run = 0;
            for (size_t k = 0; k < every && taken_run < run.size(); k++, lines++)
                taken_run = run.find('\n', taken_run) + 1;
            zu_reader_take(rd, taken_run);
            rest.remove_prefix(taken_run);
        }
        if (mode == SHARED_PIPE) {
            FUZZ_CHECK(pipe_unread(fds[0]) == static_cast<int>(rest.size()));
            FUZZ_CHECK(g_after_reads == reads);
        }
        if ((mode == SHARED_PIPE || mode == FILE_INPUT) && lines % every == 0) {
            zu_reader_give_back(rd);
            if (mode == FILE_INPUT)
                FUZZ_CHECK(lseek(fds[0], 0, SEEK_CUR) ==
                           static_cast<off_t>(text.size() - rest.size()));
            program_takes(fds[0], rest, take);
        }
    }
    if (mode == SHARED_PIPE)
        FUZZ_CHECK(g_after_reads == reads);
    // the end stays the end
    FUZZ_CHECK(zu_reader_line(rd, line) == READ_END);
    FUZZ_CHECK(line.empty());
    FUZZ_CHECK(rd.error == 0);
    if (mode == FILE_INPUT) {
        zu_reader_give_back(rd);
        FUZZ_CHECK(lseek(fds[0], 0, SEEK_CUR) == static_cast<off_t>(text.size()));
    }
    if (fds[0] != -1)
        close(fds[0]);
    return 0;
}
