// The interpreter's standard input when it is not a terminal: the keyboard
// signals noted while its reader waits go to the interpreter's callback, and
// change nothing that is read.

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "fd_capture.h"
#include "input/input.h"
#include "test_support.h"

namespace {

using test_support::file_with;

// Every line of standard input until its end (a read error ends it too).
std::vector<std::string> stdin_lines(t_input_state &in) {
    std::vector<std::string> lines;
    std::string line;

    while (zu_reader_line(in.reader, line) == READ_LINE)
        lines.push_back(line);
    return lines;
}

// Bytes not yet taken from a pipe.
int unread(int fd) {
    int n = -1;

    ioctl(fd, FIONREAD, &n);
    return n;
}

// What the interpreter's keyboard callback saw.
std::atomic<int> g_on_keys_calls{0};
void count_keys(t_input_state &) {
    g_on_keys_calls++;
    zu_keys().interrupt.store(0);
    zu_keys().quit.store(0);
}

TEST(StandardInput, AnInterruptInTheMiddleOfALineChangesNothingOfIt) {
    int p[2];

    g_on_keys_calls = 0;
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    ASSERT_EQ(write(p[1], "echo ", 5), 5);
    fd_capture::redirect to(0, p[0]);
    t_input_state in;
    zu_input_start(in, count_keys);
    ASSERT_FALSE(zu_input_terminal(in));
    // the interrupt comes once the reader has taken "echo " and waits
    std::thread typist([wr = p[1], rd_end = p[0]]() {
        while (unread(rd_end) != 0)
            usleep(1000);
        usleep(20000);
        zu_keys().interrupt.store(1);
        EXPECT_EQ(write(wr, "kept whole\nnext\n", 16), 16);
        close(wr);
    });
    std::vector<std::string> lines = stdin_lines(in);
    typist.join();
    close(p[0]);
    // the line as sent; the signal goes to the callback, for its effect
    EXPECT_EQ(lines, (std::vector<std::string>{"echo kept whole", "next"}));
    EXPECT_EQ(g_on_keys_calls, 1);
    EXPECT_EQ(zu_keys().interrupt.load(), 0);
}

TEST(StandardInput, SignalsBeforeALineBeginsGoToTheCallback) {
    for (bool seekable : {false, true}) {
        SCOPED_TRACE(seekable ? "file" : "pipe");
        int p[2] = {-1, -1};
        int fd;

        g_on_keys_calls = 0;
        if (seekable) {
            fd = file_with("kept\n");
        } else {
            ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
            ASSERT_EQ(write(p[1], "kept\n", 5), 5);
            close(p[1]);
            fd = p[0];
        }
        fd_capture::redirect to(0, fd);
        t_input_state in;
        zu_input_start(in, count_keys);
        zu_keys().interrupt.store(1);
        zu_keys().quit.store(1);
        EXPECT_EQ(stdin_lines(in), std::vector<std::string>{"kept"});
        EXPECT_EQ(g_on_keys_calls, 1);
        close(fd);
    }
}

// Two inputs read side by side keep their own lines, and each its own
// first line: only a script file's "#!" line is passed over, and the text's
// end is its own.
TEST(Inputs, EachKeepsItsOwnLinesAndItsOwnFirstLine) {
    const int fd = file_with("#!/bin/korvat\nf1\n#!x\nf2\n");
    t_input_state file;
    t_input_state text;
    using got = std::optional<std::string>;

    zu_input_start_file(file, fd);
    zu_input_start_text(text, "#!t\nt1\n");
    EXPECT_EQ(zu_input_script_line(text), got("#!t"));
    EXPECT_EQ(zu_input_script_line(file), got("f1"));
    EXPECT_FALSE(zu_input_text_over(text));
    EXPECT_EQ(zu_input_script_line(file), got("#!x"));
    EXPECT_EQ(zu_input_script_line(text), got("t1"));
    EXPECT_TRUE(zu_input_text_over(text));
    EXPECT_FALSE(zu_input_text_over(file));
    EXPECT_EQ(zu_input_script_line(text), std::nullopt);
    EXPECT_EQ(zu_input_script_line(file), got("f2"));
    EXPECT_EQ(zu_input_script_line(file), std::nullopt);
    close(fd);
}

} // namespace
