// zu_write_all and t_zu_out: every byte delivered in order, short and
// interrupted writes carried on, failures reported. Owed output: paid
// once, in order, by whatever can block or be seen, and only then.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fd_capture.h"
#include "libzux/libzux.h"
#include "test_support.h"

namespace {

// Bytes that show where a piece was lost, doubled or moved.
std::string pattern(size_t len) {
    std::string text(len, '\0');

    for (size_t i = 0; i < len; i++)
        text[i] = static_cast<char>('!' + (i * 7 + i / 251) % 90);
    return text;
}

void ignore_signal(int) {}

// While alive: `sig` runs a handler that does nothing, without SA_RESTART,
// so a write blocked on a full pipe returns early (short, or EINTR).
struct interrupting_handler {
    int sig;
    struct sigaction saved;

    explicit interrupting_handler(int s) : sig(s) {
        struct sigaction act = {};
        act.sa_handler = ignore_signal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = 0;
        sigaction(sig, &act, &saved);
    }
    ~interrupting_handler() { sigaction(sig, &saved, nullptr); }
};

// A pipe of the smallest capacity, a slow reader and a stream of signals to
// the writing thread: the write of a large buffer is cut into many short
// writes and interrupted calls, and every byte must still arrive once.
TEST(ZuWriteAll, ShortAndInterruptedWritesDeliverEveryByte) {
    // with bytes owed to the same descriptor, the owed ones and the call's
    // share writes: every cut between the two pieces must be carried on
    const struct {
        size_t owed;
        size_t len;
    } cases[] = {{0, 512 * 1024},   {300 * 1024, 200 * 1024},
                 {100, 512 * 1024}, {4095, 1},
                 {2000, 2096},      {2000, 2097},
                 {1, 4095}};
    for (const auto &c : cases) {
        interrupting_handler handler(SIGUSR1);
        const std::string all = pattern(c.owed + c.len);
        const std::string owed = all.substr(0, c.owed);
        const std::string text = all.substr(c.owed);
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        fcntl(fds[1], F_SETPIPE_SZ, 4096);
        std::string got;
        std::thread reader([&]() {
            char buf[1000];
            ssize_t n;

            while ((n = read(fds[0], buf, sizeof(buf))) > 0) {
                got.append(buf, static_cast<size_t>(n));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        });
        std::atomic<bool> done(false);
        const pthread_t writer = pthread_self();
        std::thread signaller([&]() {
            while (!done) {
                pthread_kill(writer, SIGUSR1);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

        if (c.owed > 0)
            zu_write_owe(fds[1], owed.data(), owed.size());
        const int result = zu_write_all(fds[1], text.data(), text.size());
        done = true;
        signaller.join();
        close(fds[1]);
        reader.join();
        close(fds[0]);
        EXPECT_EQ(result, 0) << c.owed;
        EXPECT_EQ(got.size(), all.size()) << c.owed;
        EXPECT_TRUE(got == all) << "bytes lost, doubled or out of order, owed " << c.owed;
    }
}

// Owed bytes go out before anything written after them, on whatever
// descriptor: in the same write when the write is to their descriptor.
TEST(ZuWriteOwe, OwedBytesComeFirstAndOnce) {
    const struct {
        const char *name;
        int (*call)(int fd);
        std::string bytes;
        size_t writes;
    } cases[] = {
        {"one packet holds both",
         [](int fd) {
             zu_write_owe(fd, "dir$ echo hi\n", 13);
             return zu_write_all(fd, "hi\n", 3);
         },
         "dir$ echo hi\nhi\n", 1},
        {"paid alone, once; paying again writes nothing",
         [](int fd) {
             zu_write_owe(fd, "owed", 4);
             const int first = zu_write_owed();
             const int second = zu_write_owed();
             return first == 0 && second == 0 ? 0 : 1;
         },
         "owed", 1},
        {"a new debt pays the old one first",
         [](int fd) {
             zu_write_owe(fd, "one ", 4);
             zu_write_owe(fd, "two ", 4);
             return zu_write_all(fd, "three", 5);
         },
         "one two three", 2},
    };
    for (const auto &c : cases) {
        const fd_capture::piped got = fd_capture::into_pipe(c.call, fd_capture::mode::packets);
        EXPECT_EQ(got.result, 0) << c.name;
        EXPECT_EQ(got.bytes, c.bytes) << c.name;
        EXPECT_EQ(got.writes, c.writes) << c.name;
    }

    // another descriptor on the same file: the owed bytes are written first
    const int file = memfd_create("owed", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    const int other = fcntl(file, F_DUPFD_CLOEXEC, 3);
    ASSERT_GE(other, 0);
    zu_write_owe(file, "first ", 6);
    EXPECT_EQ(zu_write_all(other, "second", 6), 0);
    EXPECT_EQ(zu_write_owed(), 0) << "nothing is left owed";
    char back[32];
    const ssize_t n = pread(file, back, sizeof(back), 0);
    EXPECT_EQ(std::string(back, n > 0 ? static_cast<size_t>(n) : 0), "first second");
    close(other);
    close(file);
}

// A failed write of owed bytes to another descriptor is not the call's
// failure; a failed shared write is.
TEST(ZuWriteOwe, Failures) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const fd_capture::piped got = fd_capture::into_pipe(
        [full](int fd) {
            zu_write_owe(full, "lost", 4);
            return zu_write_all(fd, "kept", 4);
        },
        fd_capture::mode::packets);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, "kept");

    zu_write_owe(full, "owed", 4);
    EXPECT_EQ(zu_write_all(full, "", 0), 0) << "nothing of the call's own failed";
    EXPECT_EQ(zu_write_owed(), 0) << "the debt was paid (and failed) before";
    zu_write_owe(full, "owed", 4);
    errno = 0;
    EXPECT_EQ(zu_write_all(full, "text", 4), -1);
    EXPECT_EQ(errno, ENOSPC);
    zu_write_owe(full, "owed", 4);
    EXPECT_EQ(zu_write_owed(), -1);
    EXPECT_EQ(zu_write_owed(), 0) << "a failed debt is not written again";
    close(full);
}

// ------------------------------------------------ when owed output goes out

// What the output file held when the reader made its first read of a line.
int g_out = -1;
bool g_note_next_read = false;
std::string g_at_read;

std::string written(int fd) {
    std::string text(1 << 16, '\0');
    const ssize_t n = pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

void note_at_read(void *) {
    if (g_note_next_read)
        g_at_read = written(g_out);
    g_note_next_read = false;
}

enum e_step {
    OWE,        // "T\n" owed
    OWE_PROMPT, // one "> " owed for the next read
    READ,       // a line read through the line reader (what was out when it read)
    WRITE,      // "x" written through zu_write_all
    STORE,      // "s" into storage of korvat's own (another file)
    OPEN,       // an open through zu_open
    PAY,        // zu_write_owed
};

struct Step {
    e_step step;
    const char *out; // the output after the step (for READ: when it read)
};

// Every primitive that can block or be seen pays what is owed before it
// acts; a run of prompts owed for the reads of a body waits through those
// reads, and through nothing else.
TEST(ZuWriteOwe, ThePrimitivesPayBeforeTheyActAndPromptsWaitForTheirReads) {
    static const char prompt[] = "> ";
    const struct {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"a read pays the transcript first", {{OWE, ""}, {READ, "T\n"}, {WRITE, "T\nx"}}},
        {"a body's reads leave its prompts owed; the next write pays them",
         {{OWE, ""},
          {OWE_PROMPT, ""},
          {READ, "T\n"},
          {OWE_PROMPT, "T\n"},
          {READ, "T\n"},
          {WRITE, "T\n> > x"}}},
        {"a read that owes no prompt pays them",
         {{OWE_PROMPT, ""}, {READ, ""}, {READ, "> "}, {PAY, "> "}}},
        {"an open pays", {{OWE_PROMPT, ""}, {READ, ""}, {OPEN, "> "}}},
        {"storage pays nothing",
         {{OWE, ""}, {STORE, ""}, {OWE_PROMPT, ""}, {STORE, ""}, {PAY, "T\n> "}}},
        {"a new debt pays the prompts first",
         {{OWE_PROMPT, ""}, {READ, ""}, {OWE, "> "}, {WRITE, "> T\nx"}}},
    };
    const int other = memfd_create("store", MFD_CLOEXEC);
    ASSERT_GE(other, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        g_out = memfd_create("out", MFD_CLOEXEC);
        ASSERT_GE(g_out, 0);
        const int in = test_support::file_with("a\nb\nc\nd\n");
        t_reader rd{};
        zu_reader_init(rd, in, note_at_read);
        for (const Step &step : c.steps) {
            std::string line;
            std::string now;
            switch (step.step) {
            case OWE:
                zu_write_owe(g_out, "T\n", 2);
                break;
            case OWE_PROMPT:
                zu_write_owe_piece(g_out, prompt, 2);
                break;
            case READ:
                // a fresh reader reads for every line
                zu_reader_init(rd, in, note_at_read);
                g_note_next_read = true;
                g_at_read = "<no read>";
                EXPECT_EQ(zu_reader_line(rd, line), READ_LINE);
                zu_reader_give_back(rd);
                break;
            case WRITE:
                EXPECT_EQ(zu_write_all(g_out, "x", 1), 0);
                break;
            case STORE:
                EXPECT_EQ(zu_write_store(other, "s", 1), 0);
                break;
            case OPEN: {
                const int fd = zu_open("/dev/null", O_RDONLY | O_CLOEXEC, 0);
                EXPECT_GE(fd, 0);
                close(fd);
                break;
            }
            case PAY:
                EXPECT_EQ(zu_write_owed(), 0);
                break;
            }
            now = step.step == READ ? g_at_read : written(g_out);
            EXPECT_EQ(now, step.out) << "at step " << (&step - c.steps.data());
        }
        EXPECT_EQ(zu_write_owed(), 0);
        close(in);
        close(g_out);
    }
    close(other);
}

// A long run of prompts goes out whole and in order, in pieces of the
// owner's buffer, and a failed write of it is reported once.
TEST(ZuWriteOwe, ALongRunOfPromptsArrivesWhole) {
    static const char prompt[] = "> ";
    const size_t counts[] = {1, 4096, 4097, 10000};
    for (size_t count : counts) {
        const fd_capture::piped got = fd_capture::into_pipe([count](int fd) {
            for (size_t i = 0; i < count; i++)
                zu_write_owe_piece(fd, prompt, 2);
            return zu_write_owed();
        });
        EXPECT_EQ(got.result, 0) << count;
        std::string expected;
        for (size_t i = 0; i < count; i++)
            expected += prompt;
        EXPECT_TRUE(got.bytes == expected) << count;
    }
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    zu_write_owe_piece(full, prompt, 2);
    EXPECT_EQ(zu_write_owed(), -1);
    EXPECT_EQ(zu_write_owed(), 0) << "a failed debt is not written again";
    close(full);
}

// Under a file-size limit the first write is cut short at the limit and the
// next one fails: the bytes up to the limit are written once and the result
// is -1 with the system's reason.
TEST(ZuWriteAll, ShortWriteThenFailure) {
    const int file = memfd_create("write-all", MFD_CLOEXEC);
    ASSERT_GE(file, 0);
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
    const std::string text = pattern(300);
    struct rlimit limit = saved;
    limit.rlim_cur = 100;

    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    errno = 0;
    const int result = zu_write_all(file, text.data(), text.size());
    const int error = errno;
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    char back[400];
    const ssize_t n = pread(file, back, sizeof(back), 0);
    EXPECT_EQ(std::string(back, n > 0 ? static_cast<size_t>(n) : 0), text.substr(0, 100));
    close(file);
}

TEST(ZuWriteAll, ResultsOfPlainCases) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);

    errno = 0;
    EXPECT_EQ(zu_write_all(full, "x", 1), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(zu_write_all(full, "", 0), 0) << "nothing to write is no write";
    close(full);
    errno = 0;
    EXPECT_EQ(zu_write_all(-1, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);

    const fd_capture::piped got = fd_capture::into_pipe(
        [](int fd) { return zu_write_all(fd, "a\0b", 3); }, fd_capture::mode::packets);
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.bytes, std::string("a\0b", 3));
    EXPECT_EQ(got.writes, 1u);
}

// t_zu_out keeps the order of its pieces across the edge of its buffer and
// around the pieces it writes from their own memory.
TEST(ZuOut, PiecesOfEverySizeInOrder) {
    const struct {
        const char *name;
        std::vector<size_t> pieces; // 0 stands for one zu_out_putc
    } cases[] = {
        {"nothing", {}},
        {"one_byte", {0}},
        {"fills_exactly", {ZU_OUT_SIZE}},
        {"one_over", {ZU_OUT_SIZE - 1, 0, 0}},
        {"crossing", {600, 600, 600}},
        {"long_after_short", {10, 3 * ZU_OUT_SIZE, 10}},
        {"bytes_to_the_edge", std::vector<size_t>(ZU_OUT_SIZE + 5, 0)},
        {"empty_pieces", {1, 1, 0, ZU_OUT_SIZE - 2, 0}},
    };

    for (const auto &c : cases) {
        std::string expected;
        const fd_capture::piped got = fd_capture::into_pipe([&](int fd) {
            t_zu_out out;
            zu_out_init(&out, fd);
            for (size_t len : c.pieces) {
                const std::string piece =
                    pattern(expected.size() + (len ? len : 1)).substr(expected.size());
                if (len == 0)
                    zu_out_putc(&out, piece[0]);
                else
                    zu_out_put(&out, piece.data(), piece.size());
                expected += piece;
            }
            return zu_out_flush(&out);
        });
        EXPECT_EQ(got.result, 0) << c.name;
        EXPECT_TRUE(got.bytes == expected) << c.name;
    }
}

TEST(ZuOut, FlushReportsAFailedWrite) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    t_zu_out out;

    zu_out_init(&out, full);
    zu_out_put(&out, "abc", 3);
    EXPECT_EQ(zu_out_flush(&out), -1);
    zu_out_init(&out, full);
    EXPECT_EQ(zu_out_flush(&out), 0) << "nothing written, nothing failed";
    close(full);
}

} // namespace
