// SPDX-License-Identifier: MIT
// Allocations of a test program that can be made to fail, to see what the
// library answers when memory runs out. Only the thread that armed the
// failure sees it (other threads, the simulated controller's say, allocate
// as usual).
#include "failing_new.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> armed{false};
pthread_t armed_thread;

bool fails_now() {
    if (!armed.load() || !pthread_equal(armed_thread, pthread_self()))
        return false;
    armed = false;
    return true;
}

void* allocate(std::size_t size) {
    return fails_now() ? nullptr : std::malloc(size ? size : 1);
}

}  // namespace

void fail_next_allocation() {
    armed_thread = pthread_self();
    armed = true;
}

void allocations_succeed() { armed = false; }

void* operator new(std::size_t size) {
    if (void* p = allocate(size))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
