// A fixed set of JSON keys, looked up by length first: a lookup compares
// only the few keys of the same length. Built at compile time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qmx {

template <size_t N>
class KeyIndex {
public:
    static constexpr size_t MAX_KEY = 31;

    constexpr explicit KeyIndex(const std::array<std::string_view, N>& keys) : keys_(keys) {
        std::array<uint8_t, MAX_KEY + 2> count{};
        for (auto k : keys) {
            if (k.size() > MAX_KEY) throw "key too long for the index";
            ++count[k.size() + 1];
        }
        for (size_t len = 1; len < count.size(); ++len)
            start_[len] = static_cast<uint8_t>(start_[len - 1] + count[len]);
        std::array<uint8_t, MAX_KEY + 2> next = start_;
        for (size_t i = 0; i < N; ++i) order_[next[keys[i].size()]++] = static_cast<uint8_t>(i);
    }

    // The key's index, or N when it is none of them.
    constexpr size_t find(std::string_view key) const {
        if (key.size() > MAX_KEY) return N;
        for (size_t j = start_[key.size()]; j < start_[key.size() + 1]; ++j)
            if (keys_[order_[j]] == key) return order_[j];
        return N;
    }

    static constexpr size_t size() { return N; }

private:
    std::array<std::string_view, N> keys_;
    std::array<uint8_t, MAX_KEY + 2> start_{};  // by length, where its keys begin in order_
    std::array<uint8_t, N> order_{};            // key indexes by length
};

template <size_t N>
KeyIndex(const std::array<std::string_view, N>&) -> KeyIndex<N>;

}  // namespace qmx
