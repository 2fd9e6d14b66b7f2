#include "kernel/frame_blocks.hpp"

#include <array>
#include <mutex>
#include <new>
#include <vector>

namespace qmx::gui {

namespace {

// Frames from 1 KiB (below it malloc serves from its small bins at once) up
// to 16 KiB, in steps of 512 bytes; a few blocks of each size are kept.
constexpr std::size_t SMALLEST = 1024, STEP = 512, LARGEST = 16 * 1024;
constexpr std::size_t CLASSES = LARGEST / STEP;
constexpr std::size_t KEPT_PER_CLASS = 8;

struct Kept {
    std::mutex mutex;
    std::array<std::vector<void*>, CLASSES> blocks;  // guarded by mutex
};

Kept& kept() {
    static Kept* k = new Kept;  // never destroyed: frames may be freed at exit
    return *k;
}

bool pooled(std::size_t size) { return size >= SMALLEST && size <= LARGEST; }
std::size_t size_class(std::size_t size) { return (size - 1) / STEP; }
std::size_t class_bytes(std::size_t index) { return (index + 1) * STEP; }

}  // namespace

void* allocate_frame(std::size_t size) {
    if (!pooled(size)) return ::operator new(size);
    std::size_t index = size_class(size);
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        auto& free = k.blocks[index];
        if (!free.empty()) {
            void* block = free.back();
            free.pop_back();
            return block;
        }
    }
    return ::operator new(class_bytes(index));
}

void free_frame(void* block, std::size_t size) noexcept {
    if (!block) return;
    if (!pooled(size)) {
        ::operator delete(block);
        return;
    }
    {
        Kept& k = kept();
        std::lock_guard lock(k.mutex);
        auto& free = k.blocks[size_class(size)];
        if (free.size() < KEPT_PER_CLASS) {
            try {
                free.push_back(block);
                return;
            } catch (...) {
                // No room to keep it: it goes back to malloc.
            }
        }
    }
    ::operator delete(block);
}

}  // namespace qmx::gui
