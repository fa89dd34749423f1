/*
 * Copies str with the bytes from start up to stop replaced by fill; start == stop inserts. Needs
 * start <= stop <= str.size().
 */
#include "utils/utils.h"

std::string zu_strreplace(std::string_view str, std::string_view fill, size_t start, size_t stop) {
    std::string out;
    size_t w;

    out.resize(str.size() + fill.size() - (stop - start));
    w = zu_strncpy(out.data(), str.data(), start);
    w += zu_strncpy(out.data() + w, fill.data(), fill.size());
    zu_strncpy(out.data() + w, str.data() + stop, str.size() - stop);
    return out;
}
