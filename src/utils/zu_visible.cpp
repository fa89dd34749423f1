/*
 * Measures the visible form first, then fills a string of that size.
 */
#include "libzux/libzux.h"
#include "utils/utils.h"

std::string zu_visible(std::string_view name) {
    std::string shown(zu_visible_len(name.data(), name.size()), '\0');
    size_t taken;

    // Equal lengths mean nothing needs escaping: ^[ takes two bytes for ESC's one.
    if (shown.size() == name.size())
        shown.assign(name);
    else
        zu_visible_put(shown.data(), shown.size(), name.data(), name.size(), &taken);
    return shown;
}
