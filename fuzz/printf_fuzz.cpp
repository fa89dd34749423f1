// Fuzz target: the formatted-output engine with fuzzed formats.
//
// Input: 16 bytes of values (four 32-bit numbers), then the format (up to
// its first zero byte). The target reads the format itself, by the rules of
// the engine, and gives every conversion a value of exactly the type that
// conversion takes: an int for c, d and i, an unsigned int for u, x and X,
// a string or null for s, a pointer for p, a string array (never null) for
// S. A call takes at most k_per_call values; a longer format is written by
// several calls, cut right after a conversion, which writes the same bytes
// since the engine keeps nothing between calls. The output goes to a memory
// file and must equal what the rules give, byte for byte, and so must the
// count each call returns; how the bytes are cut into writes is not looked
// at, only that every call's bytes are out, in order, when it returns.

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "libzux/libzux.h"

namespace {

const size_t k_per_call = 4;

// A string longer than the buffer that gathers a call's bytes, so that
// conversions and literal runs fall on both sides of its edges.
const std::string g_long = [] {
    std::string text;
    for (int i = 0; i < 1500; i++)
        text += static_cast<char>('0' + i % 75);
    return text;
}();

const char *const g_strings[] = {"",      "abc",         nullptr, "korvat: ", "\xff\x80\x01",
                                 "%d %s", g_long.c_str()};
const size_t k_strings = sizeof(g_strings) / sizeof(g_strings[0]);

char g_a[] = "a";
char g_bc[] = "bc";
char g_empty[] = "";
char g_nl[] = "line\nfeed";
char g_high[] = "\xff";
char *g_tab0[] = {nullptr};
char *g_tab1[] = {g_a, g_bc, nullptr};
char *g_tab2[] = {g_empty, g_nl, g_high, nullptr};
char **const g_tabs[] = {g_tab0, g_tab1, g_tab2};
const size_t k_tabs = 3;

enum e_kind { K_INT, K_UINT, K_STR, K_TAB };

struct s_arg {
    e_kind kind;
    int i;
    unsigned int u;
    const char *s;
    char **tab;
};
using t_arg = s_arg;

// One call of the engine: a piece of the format, the values its
// conversions take, and what it must write and return.
struct s_call {
    std::string format;
    std::vector<t_arg> args;
    std::string expected;
    int count;
};
using t_call = s_call;

bool is_conversion(char c) {
    return c != '\0' && strchr("cspdiuxX%S", c) != nullptr;
}

void put_unsigned(std::string &out, unsigned long long n, const char *digits) {
    size_t base = strlen(digits);
    char buf[32];
    size_t len = 0;

    do {
        buf[len++] = digits[n % base];
        n /= base;
    } while (n);
    while (len)
        out += buf[--len];
}

// The value of the conversion c and the bytes it writes.
t_arg make_arg(char c, uint32_t v, std::string &out) {
    t_arg arg = {K_INT, static_cast<int>(v), v, nullptr, nullptr};

    if (c == 'c')
        out += static_cast<char>(arg.i);
    else if (c == 'd' || c == 'i') {
        long long n = arg.i;
        if (n < 0)
            out += '-';
        put_unsigned(out, static_cast<unsigned long long>(n < 0 ? -n : n), "0123456789");
    } else if (c == 'u' || c == 'x' || c == 'X') {
        arg.kind = K_UINT;
        put_unsigned(out, v,
                     c == 'u'   ? "0123456789"
                     : c == 'x' ? "0123456789abcdef"
                                : "0123456789ABCDEF");
    } else if (c == 's') {
        arg.kind = K_STR;
        arg.s = g_strings[v % k_strings];
        out += arg.s ? arg.s : "(null)";
    } else if (c == 'p') {
        // a pointer that is printed, never followed: a string of the table
        // or a plain number
        arg.kind = K_STR;
        arg.s = (v & 1) ? g_strings[v % k_strings]
                        : reinterpret_cast<const char *>(static_cast<uintptr_t>(v >> 1));
        if (!arg.s)
            out += "(nil)";
        else {
            out += "0x";
            put_unsigned(out, reinterpret_cast<uintptr_t>(arg.s), "0123456789abcdef");
        }
    } else {
        arg.kind = K_TAB;
        arg.tab = g_tabs[v % k_tabs];
        for (size_t k = 0; arg.tab[k]; k++)
            out += std::string(arg.tab[k]) + "\n";
    }
    return arg;
}

// Cuts the format into calls and works out what each must give.
std::vector<t_call> plan(const char *format, const uint32_t *values) {
    std::vector<t_call> calls(1);
    size_t taken = 0;
    size_t i = 0;

    calls[0].count = 0;
    while (format[i]) {
        t_call &call = calls.back();
        size_t j = i + 1;

        if (format[i] != '%') {
            call.expected += format[i++];
            continue;
        }
        while (format[j] >= '0' && format[j] <= '9')
            j++;
        if (format[j] == '\0') {
            // a lone "%" at the end fails the call; "%" and digits end it
            call.format.assign(format, j);
            call.count = (j == i + 1) ? -1 : static_cast<int>(call.expected.size());
            return calls;
        }
        if (!is_conversion(format[j])) {
            call.expected += format[i++];
            continue;
        }
        if (format[j] == '%')
            call.expected += '%';
        else
            call.args.push_back(make_arg(format[j], values[taken++ % 4], call.expected));
        i = j + 1;
        if (call.args.size() == k_per_call) {
            call.format.append(format, i);
            format += i;
            i = 0;
            call.count = static_cast<int>(call.expected.size());
            calls.emplace_back();
            calls.back().count = 0;
        }
    }
    calls.back().format.assign(format, i);
    calls.back().count = static_cast<int>(calls.back().expected.size());
    return calls;
}

int through_vdprintf(int fd, const char *format, ...) {
    va_list list;
    int count;

    va_start(list, format);
    count = zu_vdprintf(fd, format, list);
    va_end(list);
    return count;
}

// Calls the engine with the values of args, each passed with its own type.
template <typename... T>
int call_with(int fd, const t_call &call, size_t k, T... values) {
    if constexpr (sizeof...(T) < k_per_call) {
        if (k < call.args.size()) {
            const t_arg &arg = call.args[k];
            if (arg.kind == K_INT)
                return call_with(fd, call, k + 1, values..., arg.i);
            if (arg.kind == K_UINT)
                return call_with(fd, call, k + 1, values..., arg.u);
            if (arg.kind == K_STR)
                return call_with(fd, call, k + 1, values..., arg.s);
            return call_with(fd, call, k + 1, values..., arg.tab);
        }
    }
    return through_vdprintf(fd, call.format.c_str(), values...);
}

int output_file() {
    static int fd = memfd_create("printf-fuzz", MFD_CLOEXEC);

    if (fd == -1)
        fuzz_fail("memfd_create");
    return fd;
}

std::string take_output(int fd) {
    std::string text;
    char chunk[4096];
    ssize_t got;

    lseek(fd, 0, SEEK_SET);
    while ((got = read(fd, chunk, sizeof(chunk))) > 0)
        text.append(chunk, static_cast<size_t>(got));
    if (ftruncate(fd, 0) == -1)
        fuzz_fail("ftruncate");
    lseek(fd, 0, SEEK_SET);
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint32_t values[4] = {0, 0, 0, 0};
    int fd = output_file();
    std::string expected;

    if (size < sizeof(values))
        return 0;
    memcpy(values, data, sizeof(values));
    std::string format(reinterpret_cast<const char *>(data) + sizeof(values),
                       size - sizeof(values));
    std::vector<t_call> calls = plan(format.c_str(), values);
    for (size_t k = 0; k < calls.size(); k++) {
        FUZZ_CHECK(call_with(fd, calls[k], 0) == calls[k].count);
        expected += calls[k].expected;
    }
    FUZZ_CHECK(take_output(fd) == expected);
    FUZZ_CHECK(through_vdprintf(fd, nullptr) == -1);
    return 0;
}
