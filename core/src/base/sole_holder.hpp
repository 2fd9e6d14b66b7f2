// Whether a shared object may be changed in place: true when `p` is its only
// holder. The fence orders the other holders' last reads of it, made on other
// threads before they let go, before the change.
#pragma once

#include <atomic>
#include <memory>

namespace qmx {

template <class T>
bool sole_holder(const std::shared_ptr<T>& p) {
    if (p.use_count() != 1) return false;
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

}  // namespace qmx
