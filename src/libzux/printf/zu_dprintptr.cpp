/*
 * Writes a pointer as a prefix and then its digits, summing both counts: address 255 gives "0xff"
 * and 4.
 */
#include <cstdint>

#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

int zu_out_dprintptr(t_zu_out *out, void *ptr) {
    if (!ptr)
        return zu_out_putstr_p(out, "(nil)");
    const int count = zu_out_putstr_p(out, "0x");
    return count + zu_out_dprintul_base(out, (uintptr_t)ptr, "0123456789abcdef");
}
