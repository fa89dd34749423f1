#include "libzux/libzux.h"
#include "libzux/printf/zu_printf_out.h"

namespace {
// 1 when a character occurs twice in base.
int zu_isdup(const char *base) {
    for (size_t i = 0; base[i]; i++) {
        for (size_t j = i + 1; base[j]; j++) {
            if (base[i] == base[j])
                return 1;
        }
    }
    return 0;
}

// Length of a digit set, or 0 when it is invalid (shorter than 2, or a
// character occurs twice).
size_t zu_base_size(const char *base) {
    const size_t len = zu_strlen(base);
    if (len < 2 || zu_isdup(base))
        return 0;
    return len;
}

// The number of digits of n in base radix, plus one (2 for the value 0).
int zu_str_size(unsigned long long n, size_t radix) {
    int size = 2;
    while (n >= radix) {
        n /= radix;
        size++;
    }
    return size;
}
} // namespace

// The digits are made from the last one backwards and added in one piece,
// most significant first.
int zu_out_dprintul_base(t_zu_out *out, unsigned long long n, const char *base) {
    char digits[64]; // 64 binary digits at most
    if (!base)
        return -1;
    const size_t radix = zu_base_size(base);
    if (radix == 0)
        return -1;
    const int count = zu_str_size(n, radix) - 1;
    for (int i = count - 1; i >= 0; i--) {
        digits[i] = base[n % radix];
        n /= radix;
    }
    zu_out_put(out, digits, (size_t)count);
    return count;
}

int zu_out_dprintl_base(t_zu_out *out, long long n, const char *base) {
    if (!base || zu_base_size(base) == 0)
        return -1;
    int total = 0;
    unsigned long long magnitude = (unsigned long long)n;
    if (n < 0) {
        total += zu_out_putchar_p(out, '-');
        magnitude = 0ULL - magnitude;
    }
    total += zu_out_dprintul_base(out, magnitude, base);
    if (total < 1)
        return -1;
    return total;
}
