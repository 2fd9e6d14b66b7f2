// Where the command tasks' coroutine frames live: blocks kept for reuse once
// a frame is gone. A command's frame is large, and glibc serves a large
// request only after it has sorted every small free chunk of the calling
// thread's arena into its bins; on the window's main thread, whose arena
// GTK and WebKit fill with small chunks, that made an order's start cost
// about as much as a thread's wake-up.
#pragma once

#include <cstddef>

namespace qmx::gui {

// A block of at least `size` bytes; throws std::bad_alloc as operator new does.
void* allocate_frame(std::size_t size);
// Gives back a block from allocate_frame(size), from any thread.
void free_frame(void* block, std::size_t size) noexcept;

}  // namespace qmx::gui
