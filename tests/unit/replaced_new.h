#ifndef KORVAT_TEST_REPLACED_NEW_H
#define KORVAT_TEST_REPLACED_NEW_H

// The global operator new and delete of a test program that makes
// allocations fail on purpose. The program that includes this header (in
// one file only) defines test_allocation_fails, which says for each
// allocation whether it fails with std::bad_alloc.
//
// Every form of new and delete is replaced, so that none of them pairs a
// sanitizer's allocation with free. Not inlined: the compiler would then see
// malloc's memory reach delete.

#include <cstdlib>
#include <new>

bool test_allocation_fails(std::size_t size);

[[gnu::noinline]] void *operator new(std::size_t size) {
    if (test_allocation_fails(size))
        throw std::bad_alloc();
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

[[gnu::noinline]] void *operator new[](std::size_t size) {
    return operator new(size);
}

[[gnu::noinline]] void *operator new(std::size_t size, const std::nothrow_t &) noexcept {
    try {
        return operator new(size);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
}

[[gnu::noinline]] void *operator new[](std::size_t size, const std::nothrow_t &) noexcept {
    return operator new(size, std::nothrow);
}

[[gnu::noinline]] void operator delete(void *p) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete(void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void *p) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void *p, std::size_t) noexcept {
    std::free(p);
}

[[gnu::noinline]] void operator delete[](void *p, const std::nothrow_t &) noexcept {
    std::free(p);
}

#endif
