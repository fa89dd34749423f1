// The reader's promise for a line too large to hold: it is consumed whole,
// so the next line is read as it was sent, and the reader says whether the
// lost bytes had "<<" (a here-document whose body would follow). This
// program replaces the global operator new so that any allocation above a
// size fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <unistd.h>

#include "libzux/libzux.h"
#include "replaced_new.h"
#include "test_support.h"

namespace {
// allocations larger than this fail; 0: none fails
std::size_t g_fail_above = 0;
} // namespace

bool test_allocation_fails(std::size_t size) {
    return g_fail_above != 0 && size > g_fail_above;
}

namespace {

constexpr std::size_t k_limit = 1 << 20;

// A line of `size` bytes of x with `bytes` put at `at`.
std::string line_with(std::size_t size, std::size_t at, const std::string &bytes) {
    std::string s(size, 'x');

    s.replace(at, bytes.size(), bytes);
    return s;
}

struct LostCase {
    const char *name;
    std::string line;
    bool heredoc;
};

TEST(ReaderLosesALine, ConsumesItWholeAndTellsWhetherItHadAHereDocument) {
    // the line's string fails once it asks for more than k_limit bytes:
    // what came before that is held, what comes after is only passed over
    const std::size_t size = 3 * k_limit;
    const std::size_t late = 40 * ZU_READER_BLOCK;
    const LostCase cases[] = {
        {"no operator", line_with(size, 0, "echo a < b > c "), false},
        {"blanks between the two", line_with(size, 10, "< <"), false},
        {"in the part that was held", line_with(size, 10, "cat << E "), true},
        {"in the part passed over", line_with(size, late, " << E "), true},
        {"across two reads", line_with(size, late - 1, "<<"), true},
        {"a NUL between the two", line_with(size, late, std::string("<\0<", 3)), true},
        {"at the very end", line_with(size, size - 2, "<<"), true},
    };
    for (const LostCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(late, k_limit);
        int fd = test_support::file_with(c.line + "\nnext << E\n");
        t_reader rd{};
        std::string line;
        zu_reader_init(rd, fd, nullptr);
        g_fail_above = k_limit;
        bool thrown = false;
        try {
            zu_reader_line(rd, line);
        } catch (const std::bad_alloc &) {
            thrown = true;
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(rd.lost_heredoc, c.heredoc);
        // the next line as it was sent
        EXPECT_EQ(zu_reader_line(rd, line), READ_LINE);
        g_fail_above = 0;
        EXPECT_EQ(line, "next << E");
        EXPECT_FALSE(rd.lost_heredoc);
        EXPECT_EQ(zu_reader_line(rd, line), READ_END);
        close(fd);
    }
}

} // namespace
