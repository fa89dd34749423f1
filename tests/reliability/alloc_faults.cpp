// Allocation-fault injection, linked only into the test program
// korvat_faults (built with -DKORVAT_ALLOC_FAULTS=ON), never into korvat.
//
// KORVAT_ALLOC_FAIL=N makes the N-th allocation of the process fail, and
// only that one: the global operator new (and new[]) then throws
// std::bad_alloc, and malloc called from the interpreter's own code (which
// the link routes here with -Wl,--wrap=malloc) returns null. Both kinds of
// allocation count on one counter, from the start of the process. 0 or no
// value: nothing fails.
//
// KORVAT_ALLOC_LOG=path: at exit, the line "<pid> <count>\n" is appended to
// path, so that a test learns how many allocations a run makes.

#include <cstddef>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <unistd.h>

extern "C" void *__real_malloc(size_t size);

namespace {

unsigned long g_count = 0;
unsigned long g_fail = 0;
bool g_read = false;

unsigned long parse_number(const char *text) {
    unsigned long n = 0;

    while (text && *text >= '0' && *text <= '9')
        n = n * 10 + static_cast<unsigned long>(*text++ - '0');
    return n;
}

// Counts one allocation; true when this one is to fail.
bool fault_now() {
    if (!g_read) {
        g_read = true;
        g_fail = parse_number(getenv("KORVAT_ALLOC_FAIL"));
    }
    return ++g_count == g_fail;
}

void *allocate(size_t size) {
    void *block;

    if (fault_now())
        throw std::bad_alloc();
    block = __real_malloc(size ? size : 1);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void *allocate_aligned(size_t size, std::align_val_t align) {
    void *block;
    size_t a = static_cast<size_t>(align);

    if (fault_now())
        throw std::bad_alloc();
    block = aligned_alloc(a, (size + a - 1) / a * a);
    if (!block)
        throw std::bad_alloc();
    return block;
}

size_t put_number(char *buf, unsigned long n) {
    char digits[24];
    size_t len = 0;
    size_t k = 0;

    do {
        digits[len++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n);
    while (len)
        buf[k++] = digits[--len];
    return k;
}

__attribute__((destructor)) void report_count() {
    const char *path = getenv("KORVAT_ALLOC_LOG");
    char line[64];
    size_t len;
    int fd;

    if (!path)
        return;
    len = put_number(line, static_cast<unsigned long>(getpid()));
    line[len++] = ' ';
    len += put_number(line + len, g_count);
    line[len++] = '\n';
    fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd == -1)
        return;
    if (write(fd, line, len) < 0)
        len = 0;
    close(fd);
}

} // namespace

extern "C" void *__wrap_malloc(size_t size) {
    if (fault_now())
        return nullptr;
    return __real_malloc(size);
}

void *operator new(size_t size) {
    return allocate(size);
}
void *operator new[](size_t size) {
    return allocate(size);
}
void *operator new(size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}
void *operator new[](size_t size, std::align_val_t a) {
    return allocate_aligned(size, a);
}

void *operator new(size_t size, const std::nothrow_t &) noexcept {
    if (fault_now())
        return nullptr;
    return __real_malloc(size ? size : 1);
}

void *operator new[](size_t size, const std::nothrow_t &) noexcept {
    if (fault_now())
        return nullptr;
    return __real_malloc(size ? size : 1);
}

void operator delete(void *p) noexcept {
    free(p);
}
void operator delete[](void *p) noexcept {
    free(p);
}
void operator delete(void *p, size_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t) noexcept {
    free(p);
}
void operator delete(void *p, const std::nothrow_t &) noexcept {
    free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept {
    free(p);
}
void operator delete(void *p, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void *p, std::align_val_t) noexcept {
    free(p);
}
void operator delete(void *p, size_t, std::align_val_t) noexcept {
    free(p);
}
void operator delete[](void *p, size_t, std::align_val_t) noexcept {
    free(p);
}
