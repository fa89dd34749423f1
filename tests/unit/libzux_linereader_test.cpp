#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "libzux/libzux.h"

namespace {

// Takes a line handed out by the reader: its text, or nullopt for null.
std::optional<std::string> take(char *line) {
    if (!line)
        return std::nullopt;
    std::string text(line);
    free(line);
    return text;
}

std::optional<std::string> pull(int fd) {
    return take(zu_pull_line(fd));
}

// Writes all of text to fd (small texts only: the pipe must hold them).
void put(int fd, const std::string &text) {
    ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
}

// The stash is one for the whole process: every test starts and ends with
// it drained, so no text leaks from one test into the next.
class LineReader : public ::testing::Test {
protected:
    std::vector<int> fds;

    void SetUp() override { drain(); }

    void TearDown() override {
        drain();
        for (int fd : fds)
            close(fd);
    }

    // Hands out whatever the stash still holds, reading an empty pipe.
    static void drain() {
        int ends[2];

        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[1]);
        while (char *line = zu_pull_line(ends[0]))
            free(line);
        close(ends[0]);
    }

    // A pipe; its ends are closed at the end of the test unless closed
    // earlier through close_end.
    void open_pipe(int ends[2], int flags = 0) {
        ASSERT_EQ(pipe2(ends, O_CLOEXEC | flags), 0);
        fds.push_back(ends[0]);
        fds.push_back(ends[1]);
    }

    void close_end(int fd) {
        for (int &held : fds)
            if (held == fd)
                held = -1;
        close(fd);
    }

    // The read end of a pipe that holds text and whose write end is closed.
    int feed(const std::string &text) {
        int ends[2];

        open_pipe(ends);
        put(ends[1], text);
        close_end(ends[1]);
        return ends[0];
    }

    // What is left in a pipe, read without blocking.
    static std::string leftover(int fd) {
        std::string text;
        char buf[256];
        ssize_t n;

        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            text.append(buf, (size_t)n);
        return text;
    }
};

struct LinesCase {
    const char *name;
    std::string input;
    std::vector<std::string> lines;
};

const LinesCase g_lines_cases[] = {
    {"two_lines", "a\nb\n", {"a\n", "b\n"}},
    {"last_line_without_line_feed", "abc", {"abc"}},
    {"empty_lines_are_line_feeds", "\n\nz\n", {"\n", "\n", "z\n"}},
    {"trailing_empty_line", "x\n\n", {"x\n", "\n"}},
    {"no_text", "", {}},
    {"line_longer_than_a_chunk",
     std::string(100, 'x') + "\ntail",
     {std::string(100, 'x') + "\n", "tail"}},
    {"line_feed_opens_second_chunk",
     std::string(42, 'a') + "\nb",
     {std::string(42, 'a') + "\n", "b"}},
    // The zero byte ends the text of the first 42-byte chunk; the second
    // chunk starts right after it.
    {"chunks_are_42_bytes",
     std::string(41, 'a') + std::string(1, '\0') + "b\n",
     {std::string(41, 'a') + "b\n"}},
    {"zero_byte_ends_chunk_text", std::string("ab\0cd\nef\n", 9), {"ab"}},
};

void PrintTo(const LinesCase &c, std::ostream *os) {
    *os << c.name;
}

class LineReaderLines : public LineReader, public ::testing::WithParamInterface<LinesCase> {};

TEST_P(LineReaderLines, ReturnsEachLineThenNull) {
    const LinesCase &c = GetParam();
    int fd = feed(c.input);

    for (const std::string &expected : c.lines)
        EXPECT_EQ(pull(fd), expected);
    EXPECT_EQ(pull(fd), std::nullopt);
    EXPECT_EQ(pull(fd), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LineReaderLines, ::testing::ValuesIn(g_lines_cases),
                         [](const ::testing::TestParamInfo<LinesCase> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(LineReader, LinesOfOneChunkComeFromTheStashWithoutARead) {
    int ends[2];

    // Non-blocking, so that a read made by mistake fails instead of waiting.
    open_pipe(ends, O_NONBLOCK);
    put(ends[1], "a\nb\nc\n");
    EXPECT_EQ(pull(ends[0]), "a\n");
    put(ends[1], "Z\n");
    EXPECT_EQ(pull(ends[0]), "b\n");
    EXPECT_EQ(pull(ends[0]), "c\n");
    EXPECT_EQ(leftover(ends[0]), "Z\n") << "the pipe must not have been read";
}

TEST_F(LineReader, StashTextGoesToACallOnAnotherDescriptor) {
    int first = feed("one\ntwo\npar");
    int second = feed("tial\nlast\n");

    EXPECT_EQ(pull(first), "one\n");
    EXPECT_EQ(pull(second), "two\n");
    EXPECT_EQ(pull(second), "partial\n");
    EXPECT_EQ(pull(first), "last\n");
    EXPECT_EQ(pull(first), std::nullopt);
    EXPECT_EQ(pull(second), std::nullopt);
}

TEST_F(LineReader, StashSurvivesAFailingDescriptor) {
    int fd = feed("x\ny\n");

    EXPECT_EQ(pull(fd), "x\n");
    EXPECT_EQ(pull(-1), "y\n");
    EXPECT_EQ(pull(-1), std::nullopt);
}

TEST_F(LineReader, ReadsAgainAfterANullResult) {
    int ends[2];

    // A non-blocking pipe whose writer stays open: an empty pipe makes the
    // read fail, which ends the reading like the end of input.
    open_pipe(ends, O_NONBLOCK);
    put(ends[1], "a\n");
    EXPECT_EQ(pull(ends[0]), "a\n");
    EXPECT_EQ(pull(ends[0]), std::nullopt);
    put(ends[1], "b\n");
    EXPECT_EQ(pull(ends[0]), "b\n");
    put(ends[1], "c");
    EXPECT_EQ(pull(ends[0]), "c") << "gathered text comes back on a read error";
    put(ends[1], "d\n");
    EXPECT_EQ(pull(ends[0]), "d\n");
    close_end(ends[1]);
    EXPECT_EQ(pull(ends[0]), std::nullopt);
}

TEST_F(LineReader, VeryLongLineIsReturnedWhole) {
    int ends[2];
    const std::string line(300000, 'q');

    open_pipe(ends);
    std::thread writer([&]() {
        const std::string text = line + "\nend\n";
        size_t done = 0;

        while (done < text.size()) {
            ssize_t n = write(ends[1], text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += (size_t)n;
        }
    });
    std::optional<std::string> got = pull(ends[0]);
    writer.join();
    close_end(ends[1]);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->size(), line.size() + 1);
    EXPECT_EQ(*got, line + "\n");
    EXPECT_EQ(pull(ends[0]), "end\n");
    EXPECT_EQ(pull(ends[0]), std::nullopt);
}

TEST_F(LineReader, GetstashGivesZeroFilledChunksOf42) {
    int fd = feed(std::string(50, 'k'));
    char *first = zu_getstash(fd);
    char *second = zu_getstash(fd);
    char *third = zu_getstash(fd);

    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(std::string(first, 43), std::string(42, 'k') + std::string(1, '\0'));
    EXPECT_EQ(std::string(second, 43), std::string(8, 'k') + std::string(35, '\0'));
    EXPECT_EQ(third, nullptr);
    free(first);
    free(second);
    EXPECT_EQ(zu_getstash(-1), nullptr);
}

TEST_F(LineReader, GetlineStopsAtTheChunkWithALineFeed) {
    int ends[2];

    open_pipe(ends);
    put(ends[1], std::string(40, 'x') + "\n" + std::string(20, 'y'));
    EXPECT_EQ(take(zu_getline(ends[0])), std::string(40, 'x') + "\n" + "y");
    EXPECT_EQ(leftover(ends[0]), std::string(19, 'y'));
    EXPECT_EQ(take(zu_getline(feed("abc"))), "abc");
    EXPECT_EQ(take(zu_getline(feed(""))), std::nullopt);
    EXPECT_EQ(take(zu_getline(-1)), std::nullopt);
}

TEST(LineReaderSplit, GetreturnAndGetextra) {
    const struct {
        const char *str;
        std::optional<std::string> line;
        std::optional<std::string> extra;
    } cases[] = {
        {nullptr, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"ab", "ab", std::nullopt},
        {"ab\n", "ab\n", std::nullopt},
        {"ab\ncd", "ab\n", "cd"},
        {"ab\ncd\nef\n", "ab\n", "cd\nef\n"},
        {"\n", "\n", std::nullopt},
        {"\n\n", "\n", "\n"},
    };

    for (const auto &c : cases) {
        char *str = c.str ? zu_strdup(c.str) : nullptr;
        EXPECT_EQ(take(zu_getreturn(str)), c.line) << (c.str ? c.str : "(null)");
        EXPECT_EQ(take(zu_getextra(str)), c.extra) << (c.str ? c.str : "(null)");
        EXPECT_EQ(zu_strlen(str), zu_strlen(c.str)) << "the input is left alone";
        free(str);
    }
}

} // namespace
