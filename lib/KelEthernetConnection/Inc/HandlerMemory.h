#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace kel {

// Memory for one asynchronous operation at a time, so a channel's steady traffic allocates
// nothing; a second operation at the same time falls back to the heap. Shared with the
// operations' allocators: an operation still queued in the event loop when its channel is
// destroyed keeps the memory alive until the loop destroys the operation.
class HandlerSlot {
public:
    void* allocate(std::size_t size) {
        if (size <= sizeof(m_storage) && !m_inUse.exchange(true, std::memory_order_acquire)) {
            return m_storage;
        }
        return ::operator new(size);
    }

    void deallocate(void* pointer) {
        if (pointer == static_cast<void*>(m_storage)) {
            m_inUse.store(false, std::memory_order_release);
        } else {
            ::operator delete(pointer);
        }
    }

private:
    alignas(std::max_align_t) unsigned char m_storage[512];
    std::atomic<bool> m_inUse{false};
};

// The allocator that asio's bind_allocator hands an operation: all of them draw on one slot.
template <typename T>
class SlotAllocator {
public:
    using value_type = T;

    explicit SlotAllocator(std::shared_ptr<HandlerSlot> slot) noexcept : m_slot(std::move(slot)) {}
    template <typename U>
    SlotAllocator(const SlotAllocator<U>& other) noexcept : m_slot(other.m_slot) {}

    T* allocate(std::size_t n) { return static_cast<T*>(m_slot->allocate(sizeof(T) * n)); }
    void deallocate(T* pointer, std::size_t) { m_slot->deallocate(pointer); }

    template <typename U>
    bool operator==(const SlotAllocator<U>& other) const noexcept {
        return m_slot == other.m_slot;
    }
    template <typename U>
    bool operator!=(const SlotAllocator<U>& other) const noexcept {
        return m_slot != other.m_slot;
    }

private:
    template <typename U>
    friend class SlotAllocator;
    std::shared_ptr<HandlerSlot> m_slot;
};

}  // namespace kel
