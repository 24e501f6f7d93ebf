/*
 * Replaces the global allocation functions so every form of new takes its memory from malloc and,
 * while the calling thread's flag is on, adds one to that thread's count; every delete form hands
 * the block to free. startCountingAllocations zeroes the count and raises the flag,
 * stopCountingAllocations lowers it and returns the count, and since both values are thread_local,
 * other threads' allocations are never counted.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace {

thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

void* countedAllocate(std::size_t size) noexcept {
    if (t_counting) {
        ++t_allocations;
    }
    // malloc(0) may return null, which would make the throwing forms raise bad_alloc; asking for
    // one byte keeps a zero-size new valid.
    return std::malloc(size == 0 ? 1 : size);
}

void* countedAllocateOrThrow(std::size_t size) {
    if (void* pointer = countedAllocate(size)) {
        return pointer;
    }
    throw std::bad_alloc();
}

// Kept out of line: once inlined into a delete expression, g++ takes the malloc/free pair of this
// replacement for a mismatch.
__attribute__((noinline)) void release(void* pointer) noexcept {
    std::free(pointer);
}

}  // namespace

namespace kel {
namespace test {

void startCountingAllocations() {
    // Zeroed before the flag goes on, so a count never carries over from an earlier run on this
    // thread.
    t_allocations = 0;
    t_counting = true;
}

std::size_t stopCountingAllocations() {
    t_counting = false;
    return t_allocations;
}

}  // namespace test
}  // namespace kel

void* operator new(std::size_t size) {
    return countedAllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return countedAllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return countedAllocate(size);
}
// Every delete form ends in the same free, ignoring the size or nothrow argument, since malloc
// keeps track of its own block sizes.
void operator delete(void* pointer) noexcept {
    release(pointer);
}
void operator delete[](void* pointer) noexcept {
    release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
    release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    release(pointer);
}
