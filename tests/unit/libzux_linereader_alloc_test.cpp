// The reader's promise for a line too large to hold: it is consumed whole,
// so the next line is read as it was sent, and the reader says whether the
// lost bytes had "<<" (a here-document whose body would follow); and a
// buffer that cannot grow leaves it reading smaller blocks. This program
// replaces the global operator new so that any allocation above a size
// fails, and is linked with malloc routed through __wrap_malloc, which
// fails the library's own allocations above a size.
#include <gtest/gtest.h>

#include <algorithm>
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
// the same for malloc
std::size_t g_malloc_fail_above = 0;
} // namespace

bool test_allocation_fails(std::size_t size) {
    return g_fail_above != 0 && size > g_fail_above;
}

extern "C" void *__real_malloc(std::size_t size);

extern "C" void *__wrap_malloc(std::size_t size) {
    if (g_malloc_fail_above != 0 && size > g_malloc_fail_above)
        return nullptr;
    return __real_malloc(size);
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
    // where one of the reads ends, past k_limit (the blocks double from the
    // first one up to ZU_READER_BLOCK)
    std::size_t late = 0;
    for (std::size_t block = ZU_READER_BLOCK_FIRST; late <= 40 * ZU_READER_BLOCK;
         block = std::min(2 * block, ZU_READER_BLOCK))
        late += block;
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

// The buffer grows with the blocks; when it cannot, the reader goes on with
// the blocks it holds, every line whole, and grows it later.
TEST(ReaderGrowth, GoesOnWithTheBufferItHasWhenItCannotGrow) {
    std::string text;
    for (int i = 0; i < 30000; i++)
        text += "line " + std::to_string(i) + "\n";
    int fd = test_support::file_with(text);
    t_reader rd{};
    std::string line;

    zu_reader_init(rd, fd, nullptr);
    g_malloc_fail_above = ZU_READER_BLOCK_FIRST;
    int i = 0;
    for (; i < 15000; i++) {
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        ASSERT_EQ(line, "line " + std::to_string(i));
    }
    g_malloc_fail_above = 0;
    EXPECT_EQ(rd.size, ZU_READER_BLOCK_FIRST);
    for (; i < 30000; i++) {
        ASSERT_EQ(zu_reader_line(rd, line), READ_LINE);
        ASSERT_EQ(line, "line " + std::to_string(i));
    }
    EXPECT_EQ(rd.size, ZU_READER_BLOCK);
    EXPECT_EQ(zu_reader_line(rd, line), READ_END);
    close(fd);
}

} // namespace
