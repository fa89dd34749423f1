// The line reader: lines as bytes, what it leaves to other readers of the
// same input, and how it survives what a shared input can do to it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libzux/libzux.h"
#include "test_support.h"

namespace {

using test_support::file_with;

// The read end of a pipe that a thread fills with `text` and then closes, so
// that inputs larger than the pipe work too.
struct Feed {
    int rd = -1;
    std::thread writer;

    explicit Feed(const std::string &text) {
        int p[2];

        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        rd = p[0];
        writer = std::thread([text, wr = p[1]]() {
            size_t done = 0;
            while (done < text.size()) {
                ssize_t n = write(wr, text.data() + done, text.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            close(wr);
        });
    }
    ~Feed() {
        writer.join();
        close(rd);
    }
};

// Every line the reader gives until the end of input; a read error shows as
// "<error>" and ends the list.
std::vector<std::string> all_lines(t_reader &rd) {
    std::vector<std::string> lines;
    std::string line;
    e_read got;

    while ((got = zu_reader_line(rd, line)) != READ_END) {
        lines.push_back(got == READ_LINE ? line : "<error>");
        if (got == READ_ERROR)
            break;
    }
    return lines;
}

struct LinesCase {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
};

std::string long_line(size_t n) {
    std::string s;

    for (size_t i = 0; i < n; i++)
        s.push_back(static_cast<char>('a' + i % 26));
    return s;
}

std::vector<LinesCase> lines_cases() {
    std::vector<LinesCase> cases = {
        {"two lines", "a\nb\n", {"a", "b"}},
        {"a last line without a line feed", "a\nbc", {"a", "bc"}},
        {"empty lines", "\n\nx\n", {"", "", "x"}},
        {"nothing at all", "", {}},
        {"NUL bytes are dropped", std::string("a\0b\n\0\n", 6), {"ab", ""}},
        {"a lone NUL before the end is a line", std::string("\0", 1), {""}},
        {"CR is an ordinary byte", "a\r\n\rb\r\n", {"a\r", "\rb\r"}},
        {"tab, escape and high bytes as they are",
         "\t\x1b[A\x01\xc3\xff\n",
         {"\t\x1b[A\x01\xc3\xff"}},
    };
    // a line longer than any block, and lines across block boundaries
    std::string big = long_line(200000);
    cases.push_back({"a line longer than a block", big + "\nnext\n", {big, "next"}});
    LinesCase many{"many short lines", "", {}};
    for (int i = 0; i < 30000; i++) {
        std::string line = std::to_string(i);
        many.input += line + "\n";
        many.lines.push_back(line);
    }
    cases.push_back(many);
    return cases;
}

TEST(Reader, ALineIsTheBytesUpToTheLineFeed) {
    for (const LinesCase &c : lines_cases()) {
        for (bool seekable : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (seekable ? " (file)" : " (pipe)"));
            t_reader rd{};
            if (seekable) {
                int fd = file_with(c.input);
                zu_reader_init(rd, fd, nullptr);
                EXPECT_TRUE(rd.seekable);
                EXPECT_EQ(all_lines(rd), c.lines);
                close(fd);
            } else {
                Feed feed(c.input);
                zu_reader_init(rd, feed.rd, nullptr);
                EXPECT_FALSE(rd.seekable);
                EXPECT_EQ(all_lines(rd), c.lines);
            }
        }
    }
}

TEST(Reader, TakesNothingFromAPipeBeyondTheLine) {
    int p[2];
    std::string line;
    char rest[64];
    t_reader rd{};

    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "one\ntwo\nthree\n", 14), 14);
    close(p[1]);
    zu_reader_init(rd, p[0], nullptr);
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "one");
    // another reader of the pipe gets all the rest
    ssize_t n = read(p[0], rest, sizeof(rest));
    EXPECT_EQ(std::string(rest, n > 0 ? static_cast<size_t>(n) : 0), "two\nthree\n");
    close(p[0]);
}

TEST(Reader, GivesBackWhatItReadAheadInAFile) {
    const std::string text = "one\ntwo\nthree\n";
    std::string line;
    t_reader rd{};
    int fd = file_with(text);

    zu_reader_init(rd, fd, nullptr);
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "one");
    // it read ahead in one block...
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    // ...and the next lines come from what it holds, without moving back
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "two");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(text.size()));
    // given back, the offset is right after the consumed bytes
    zu_reader_give_back(rd);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 8);
    zu_reader_give_back(rd);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 8);
    // another reader moves the offset on; the reader goes on from there
    char c;
    ASSERT_EQ(read(fd, &c, 1), 1);
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "hree");
    close(fd);
}

// The run of whole lines that the reader holds: the bytes after the
// consumed ones up to the last line feed, not past a line with a NUL byte;
// taking part of it consumes those bytes as lines, and the lines and the
// give-back go on right after them.
TEST(Reader, HandsOutTheWholeLinesItHoldsAsARun) {
    const struct {
        std::string text;
        size_t taken; // bytes of the run to take
        const char *run;
        const char *next; // the line after the bytes taken
    } cases[] = {
        {"first\na\nbb\nccc\n", 5, "a\nbb\nccc\n", "ccc"},
        {"first\na\nbb\npart", 2, "a\nbb\n", "bb"},
        {"first\nno line feed", 0, "", "no line feed"},
        {std::string("first\na\nb\0x\nc\n", 13), 2, "a\n", "bx"},
        {std::string("first\n\0\nc\n", 10), 0, "", ""},
        {"first\n", 0, "", nullptr},
    };

    for (const auto &c : cases) {
        for (bool seekable : {true, false}) {
            SCOPED_TRACE(c.text + (seekable ? " (file)" : " (text)"));
            t_reader rd{};
            std::string line;
            int fd = -1;
            if (seekable) {
                fd = file_with(c.text);
                zu_reader_init(rd, fd, nullptr);
                EXPECT_TRUE(zu_reader_lines(rd).empty()) << "nothing is held before a read";
            } else {
                zu_reader_init_text(rd, c.text);
            }
            ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
            EXPECT_EQ(zu_reader_lines(rd), c.run);
            zu_reader_take(rd, c.taken);
            if (seekable) {
                zu_reader_give_back(rd);
                EXPECT_EQ(lseek(fd, 0, SEEK_CUR), static_cast<off_t>(6 + c.taken));
            }
            if (c.next) {
                ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
                EXPECT_EQ(line, c.next);
            } else {
                EXPECT_EQ(zu_reader_line(rd, line), READ_END);
            }
            if (fd != -1)
                close(fd);
        }
    }
}

// From a pipe the reader holds no byte beyond the line it gave: there is
// never a run.
TEST(Reader, HoldsNoRunFromAPipe) {
    int p[2];
    std::string line;
    t_reader rd{};

    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "one\ntwo\nthree\n", 14), 14);
    close(p[1]);
    zu_reader_init(rd, p[0], nullptr);
    for (const char *expected : {"one", "two", "three"}) {
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        EXPECT_EQ(line, expected);
        EXPECT_TRUE(zu_reader_lines(rd).empty());
    }
    close(p[0]);
}

// A script that starts a program on every line gives back what it read
// ahead before each of them: what it reads then is a small block, not the
// whole buffer, and a run of lines without a program brings the block back.
TEST(Reader, ReadsLessAheadWhileItGivesBackAtEveryLine) {
    std::string text;
    for (int i = 0; i < 20000; i++)
        text += "line " + std::to_string(i) + "\n";
    const std::string wide(3 * ZU_READER_BLOCK, 'w');
    text += wide + "\nlast\n";
    std::string line;
    t_reader rd{};
    int fd = file_with(text);
    int i = 0;
    off_t consumed = 0;

    zu_reader_init(rd, fd, nullptr);
    for (; i < 100; i++) {
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        ASSERT_EQ(line, "line " + std::to_string(i));
        consumed += static_cast<off_t>(line.size() + 1);
        if (i >= 10) {
            ASSERT_LE(rd.len, ZU_READER_BLOCK_LEAST) << "line " << i;
        }
        zu_reader_give_back(rd);
        ASSERT_EQ(lseek(fd, 0, SEEK_CUR), consumed);
    }
    size_t largest = 0;
    for (; i < 20000; i++) {
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        ASSERT_EQ(line, "line " + std::to_string(i));
        largest = std::max(largest, rd.len);
    }
    EXPECT_EQ(largest, ZU_READER_BLOCK);
    // given back once more, then a line wider than the buffer
    zu_reader_give_back(rd);
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, wide);
    ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "last");
    EXPECT_EQ(zu_reader_line(rd, line), READ_END);
    close(fd);
}

TEST(Reader, ClearsANonBlockingFlagThatAProgramLeft) {
    int p[2];
    std::string line;
    t_reader rd{};

    ASSERT_EQ(pipe2(p, O_CLOEXEC | O_NONBLOCK), 0);
    zu_reader_init(rd, p[0], nullptr);
    // the pipe is empty for a moment: a read would give EAGAIN at once
    std::thread late([wr = p[1]]() {
        usleep(50000);
        EXPECT_EQ(write(wr, "late\n", 5), 5);
        close(wr);
    });
    EXPECT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "late");
    EXPECT_EQ(fcntl(p[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(zu_reader_line(rd, line), READ_END);
    late.join();
    close(p[0]);
}

void no_op(int) {}

TEST(Reader, RetriesAReadThatASignalInterrupted) {
    struct sigaction act = {};
    struct sigaction old = {};
    struct itimerval soon = {{0, 0}, {0, 20000}};
    int p[2];
    std::string line;
    t_reader rd{};

    act.sa_handler = no_op;
    act.sa_flags = 0; // no restart: the read fails with EINTR
    sigemptyset(&act.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &act, &old), 0);
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    zu_reader_init(rd, p[0], nullptr);
    std::thread late([wr = p[1]]() {
        usleep(100000);
        EXPECT_EQ(write(wr, "after\n", 6), 6);
        close(wr);
    });
    setitimer(ITIMER_REAL, &soon, nullptr);
    EXPECT_EQ(zu_reader_line(rd, line), READ_LINE);
    EXPECT_EQ(line, "after");
    late.join();
    sigaction(SIGALRM, &old, nullptr);
    close(p[0]);
}

// Bytes not yet taken from a pipe.
int unread(int fd) {
    int n = -1;

    ioctl(fd, FIONREAD, &n);
    return n;
}

TEST(Reader, AReadErrorIsReportedNotTakenForTheEnd) {
    std::string line;
    t_reader rd{};
    const test_support::temp_dir dir("korvat-input");

    int fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    zu_reader_init(rd, fd, nullptr); // read() gives EISDIR
    EXPECT_EQ(zu_reader_line(rd, line), READ_ERROR);
    EXPECT_EQ(rd.error, EISDIR);
    close(fd);
    zu_reader_init(rd, fd, nullptr); // a closed descriptor: EBADF
    EXPECT_EQ(zu_reader_line(rd, line), READ_ERROR);
    EXPECT_EQ(rd.error, EBADF);
}

TEST(Reader, AReadErrorInTheMiddleOfALineDropsItAndReadsNoMore) {
    const test_support::temp_dir dir("korvat-input");
    int p[2];
    t_reader rd{};

    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    // the pipe keeps a reader of its own, so that writes to it never fail
    const int kept = fcntl(p[0], F_DUPFD_CLOEXEC, 0);
    ASSERT_GE(kept, 0);
    ASSERT_EQ(write(p[1], "whole\ncut", 10), 10);
    zu_reader_init(rd, p[0], nullptr);
    // once the reader has taken "cut" and waits for the rest of its line,
    // its descriptor turns into a directory: the read after the next byte fails
    std::thread breaker([&]() {
        while (unread(p[0]) != 0)
            usleep(1000);
        usleep(20000);
        int dir_fd = open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        EXPECT_EQ(dup3(dir_fd, p[0], O_CLOEXEC), p[0]);
        close(dir_fd);
        EXPECT_EQ(write(p[1], "x", 1), 1);
    });
    EXPECT_EQ(all_lines(rd), (std::vector<std::string>{"whole", "<error>"}));
    breaker.join();
    EXPECT_EQ(rd.error, EISDIR);
    // the error stays: nothing more is read
    std::string line;
    EXPECT_EQ(zu_reader_line(rd, line), READ_ERROR);
    EXPECT_EQ(line, "");
    close(p[0]);
    close(p[1]);
    close(kept);
}

// Counts the runs of after_read in the int it is given.
void count_reads(void *arg) {
    ++*static_cast<int *>(arg);
}

TEST(Reader, RunsAfterReadAfterEveryRead) {
    for (bool seekable : {false, true}) {
        SCOPED_TRACE(seekable ? "file" : "pipe");
        int p[2] = {-1, -1};
        int fd;
        t_reader rd{};
        std::string line;
        int after_reads = 0;

        if (seekable) {
            fd = file_with("ab\ncd");
        } else {
            ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
            ASSERT_EQ(write(p[1], "ab\ncd", 5), 5);
            close(p[1]);
            fd = p[0];
        }
        zu_reader_init(rd, fd, count_reads, &after_reads);
        // a pipe: one read per byte; a file: one read per block, and one at
        // its end
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        EXPECT_EQ(line, "ab");
        EXPECT_EQ(after_reads, seekable ? 1 : 3);
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        EXPECT_EQ(line, "cd");
        EXPECT_EQ(after_reads, seekable ? 2 : 6);
        EXPECT_EQ(zu_reader_line(rd, line), READ_END);
        EXPECT_EQ(after_reads, seekable ? 3 : 7);
        close(fd);
    }
}

} // namespace
