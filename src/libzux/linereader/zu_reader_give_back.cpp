/*
 * Seeks back over the unread bytes and empties the buffer only once that worked.
 */
#include <algorithm>
#include <unistd.h>

#include "libzux/libzux.h"

void zu_reader_give_back(t_reader &rd) {
    if (rd.pos == rd.len)
        return;
    if (lseek(rd.fd, -static_cast<off_t>(rd.len - rd.pos), SEEK_CUR) == -1)
        return;
    rd.pos = 0;
    rd.len = 0;
    // From 4096 this gives 2048, then stays at 1024.
    rd.block = std::max(std::min(rd.most, ZU_READER_BLOCK_LEAST), rd.block / 2);
}
