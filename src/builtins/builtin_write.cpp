/*
 * Writes builtin output and turns a failure into a message and status 1; long listings go out in
 * pieces.
 */
#include <cerrno>
#include <cstring>

#include "builtins/builtins.h"
#include "libzux/libzux.h"

int builtin_write(const char *name, int fd, std::string_view text) {
    if (zu_write_all(fd, text.data(), text.size()) == 0)
        return 0;
    std::string message = "korvat: ";
    message += name;
    message += ": write error: ";
    message += std::strerror(errno);
    message += '\n';
    zu_write_all(2, message.data(), message.size());
    return 1;
}

int builtin_write_some(const char *name, int fd, std::string &listing) {
    // A shorter rest stays in listing, so the caller must finish with builtin_write.
    if (listing.size() < BUILTIN_WRITE_PIECE)
        return 0;
    const int status = builtin_write(name, fd, listing);
    listing.clear();
    return status;
}

std::string builtin_listing() {
    std::string listing;

    // 69632 bytes: with 65535 still unsent, an entry of 4097 bytes fits without reallocation.
    listing.reserve(BUILTIN_WRITE_PIECE + 4096);
    return listing;
}
