// Text that overwrites its bytes whenever it lets them go: on destruction, on
// growth, after a move and on clear(). For a password and the request bodies
// that carry one, so freed memory (and a dump of the process) holds no copy.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <string.h>

namespace qmx {

// Blocks are zeroed before they go back to the heap.
template <class T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() = default;
    template <class U>
    WipingAllocator(const WipingAllocator<U>&) {}
    T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, std::size_t n) {
        explicit_bzero(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <class U>
    bool operator==(const WipingAllocator<U>&) const {
        return true;
    }
};

class SecretText {
public:
    using Storage = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

    SecretText() = default;
    SecretText(std::string_view s) : s_(s.data(), s.size()) {}
    SecretText(const std::string& s) : SecretText(std::string_view(s)) {}
    SecretText(const char* s) : SecretText(std::string_view(s)) {}
    SecretText(const SecretText&) = default;
    // The moved-from text keeps no copy, not even in its inline buffer.
    SecretText(SecretText&& other) noexcept : s_(std::move(other.s_)) { other.clear(); }
    SecretText& operator=(const SecretText& other) {
        if (this != &other) {
            clear();
            s_ = other.s_;
        }
        return *this;
    }
    SecretText& operator=(SecretText&& other) noexcept {
        if (this != &other) {
            clear();
            s_ = std::move(other.s_);
            other.clear();
        }
        return *this;
    }
    ~SecretText() { clear(); }

    // Zeroes the whole buffer (short texts live inside the object) and empties it.
    void clear() {
        explicit_bzero(s_.data(), s_.capacity());
        s_.clear();
    }

    SecretText& append(std::string_view s) {
        s_.append(s.data(), s.size());
        return *this;
    }
    SecretText& push_back(char c) {
        s_.push_back(c);
        return *this;
    }
    void reserve(std::size_t n) { s_.reserve(n); }

    const char* data() const { return s_.data(); }
    const char* c_str() const { return s_.c_str(); }
    std::size_t size() const { return s_.size(); }
    bool empty() const { return s_.empty(); }
    std::string_view view() const { return {s_.data(), s_.size()}; }
    operator std::string_view() const { return view(); }

    friend bool operator==(const SecretText& a, const SecretText& b) { return a.view() == b.view(); }
    friend bool operator==(const SecretText& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const SecretText& a, const std::string& b) { return a.view() == b; }
    friend bool operator==(const SecretText& a, const char* b) { return a.view() == std::string_view(b); }

private:
    Storage s_;
};

}  // namespace qmx
