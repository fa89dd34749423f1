#include <cstdlib>

#include "libzux/libzux.h"

// Text gathered from chunks: a zero-terminated string of len bytes in a
// block of cap bytes.
struct s_gather {
    char *text;
    size_t len;
    size_t cap;
};
using t_gather = s_gather;

namespace {
// Appends the text of chunk (up to its first zero byte), growing the block
// geometrically so that a long line costs time linear in its length.
// 1 on success, 0 on allocation failure (acc is then left as it was).
int gather(t_gather *acc, const char *chunk) {
    const size_t clen = zu_strlen(chunk);
    if (acc->len + clen + 1 > acc->cap) {
        size_t cap = (acc->cap < 64) ? 64 : acc->cap;
        while (cap < acc->len + clen + 1)
            cap *= 2;
        char *grown = (char *)zu_calloc(cap, 1);
        if (!grown)
            return 0;
        for (size_t i = 0; i < acc->len; i++)
            grown[i] = acc->text[i];
        free(acc->text);
        acc->text = grown;
        acc->cap = cap;
    }
    for (size_t i = 0; i < clen; i++)
        acc->text[acc->len++] = chunk[i];
    acc->text[acc->len] = '\0';
    return 1;
}
} // namespace

// New text made of the chunks of fd read until one of them brings a line
// feed or the input ends (a read error counts as the end). Null when
// nothing could be read, or on allocation failure.
char *zu_getline(int fd) {
    t_gather acc = {nullptr, 0, 0};
    while (1) {
        char *chunk = zu_getstash(fd);
        if (!chunk)
            return acc.text;
        if (!gather(&acc, chunk)) {
            free(chunk);
            free(acc.text);
            return nullptr;
        }
        const int ended = zu_is_in(chunk, '\n');
        free(chunk);
        if (ended)
            return acc.text;
    }
}
