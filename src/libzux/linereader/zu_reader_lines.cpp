/*
 * Shows the complete lines already buffered in a t_reader without consuming them; the caller then
 * takes what it used, which advances pos.
 */
#include <cstring>

#include "libzux/libzux.h"

std::string_view zu_reader_lines(const t_reader &rd) {
    const char *from = rd.buf.get() + rd.pos;
    size_t avail = rd.len - rd.pos;

    if (avail == 0)
        return std::string_view();
    // a line with a NUL byte is left to zu_reader_line, which drops it
    if (const void *nul = std::memchr(from, '\0', avail))
        avail = static_cast<size_t>(static_cast<const char *>(nul) - from);
    const void *last = memrchr(from, '\n', avail);
    if (!last)
        return std::string_view();
    // The line feed is included: "ab\ncd" gives "ab\n", and "cd" stays unread.
    return std::string_view(from, static_cast<size_t>(static_cast<const char *>(last) - from) + 1);
}

void zu_reader_take(t_reader &rd, size_t n) {
    // Taking counts as a read, so owed output goes out first.
    zu_write_owed_before_read();
    rd.pos += n;
}
