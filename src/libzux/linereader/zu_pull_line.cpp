#include <cstdlib>

#include "libzux/libzux.h"

namespace {
// Text read beyond the last line handed out. One for the whole process and
// for every descriptor: what one descriptor left here is handed out by the
// next call, whatever descriptor it names.
char *stash = nullptr;
} // namespace

// The next line of fd as a new string, line feed included (the last piece
// before the end of input has none); null when no text is left, on a read
// error with nothing pending, and on allocation failure. Never an empty
// string. Not reentrant.
char *zu_pull_line(int fd) {
    char *work = stash;
    if (zu_strchri(stash, '\n') < 0) {
        char *const more = zu_getline(fd);
        work = zu_strfjoin(stash, more);
        if (!work) {
            free(more);
            return nullptr;
        }
    }
    char *const line = zu_getreturn(work);
    stash = zu_getextra(work);
    free(work);
    if (!line) {
        free(stash);
        stash = nullptr;
        return nullptr;
    }
    return line;
}
