// A list of records in arrival order with an index beside it for each named
// key field, so that a record is found by its key in constant time while the
// list keeps the order the page shows. The first key is the one records are
// merged by. Plain value: copies carry their index, and a revision that
// names the content, so an encoder can keep the text of a list it has seen.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qmx {

// Every position at which a key occurs, the first one at hand: a list set
// whole may hold a key twice, and lookups answer the first as a scan would.
template <class Key>
class FirstIndex {
public:
    const std::size_t* first(const Key& key) const {
        auto it = where_.find(key);
        return it == where_.end() ? nullptr : &it->second.first;
    }
    void add(const Key& key, std::size_t at) {
        auto [it, created] = where_.try_emplace(key, Where{at, {}});
        if (created) return;
        Where& w = it->second;
        if (at < w.first) std::swap(at, w.first);
        w.later.insert(std::upper_bound(w.later.begin(), w.later.end(), at), at);
    }
    void remove(const Key& key, std::size_t at) {
        auto it = where_.find(key);
        if (it == where_.end()) return;
        Where& w = it->second;
        if (w.first != at) {
            auto pos = std::lower_bound(w.later.begin(), w.later.end(), at);
            if (pos != w.later.end() && *pos == at) w.later.erase(pos);
        } else if (w.later.empty()) {
            where_.erase(it);
        } else {
            w.first = w.later.front();
            w.later.erase(w.later.begin());
        }
    }
    void clear() { where_.clear(); }
    void reserve(std::size_t keys) { where_.reserve(keys); }

private:
    struct Where {
        std::size_t first;
        std::vector<std::size_t> later;  // ascending; empty for a key held once
    };
    std::unordered_map<Key, Where> where_;
};

// Process-wide, so that no two different contents ever share a revision.
inline std::uint64_t next_list_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T, auto... KeyFields>
class KeyedList {
    static_assert(sizeof...(KeyFields) >= 1, "a keyed list needs at least its merge key");
    template <auto Field>
    using KeyOf = std::remove_cvref_t<decltype(std::declval<const T&>().*Field)>;
    using Indexes = std::tuple<FirstIndex<KeyOf<KeyFields>>...>;

public:
    template <std::size_t N>
    using Key = std::tuple_element_t<N, std::tuple<KeyOf<KeyFields>...>>;
    using value_type = T;
    using const_iterator = typename std::vector<T>::const_iterator;

    KeyedList() = default;
    KeyedList(std::vector<T> items) : items_(std::move(items)) { reindex(); }
    KeyedList(std::initializer_list<T> items) : items_(items) { reindex(); }
    KeyedList(const KeyedList&) = default;
    KeyedList& operator=(const KeyedList&) = default;
    // The emptied source takes a revision of its own.
    KeyedList(KeyedList&& other) noexcept
        : items_(std::move(other.items_)), index_(std::move(other.index_)), revision_(other.revision_) {
        other.clear();
    }
    KeyedList& operator=(KeyedList&& other) noexcept {
        if (this != &other) {
            items_ = std::move(other.items_);
            index_ = std::move(other.index_);
            revision_ = other.revision_;
            other.clear();
        }
        return *this;
    }

    // Replaces the first record with the same merge key in place, or appends.
    void merge(T item) {
        if (const std::size_t* at = std::get<0>(index_).first(item.*first_field())) replace(*at, std::move(item));
        else push_back(std::move(item));
    }
    // Room for `incoming` more records, so that a long list merged one by
    // one grows the storage once; room not written costs no memory.
    void reserve_more(std::size_t incoming) {
        items_.reserve(items_.size() + incoming);
        std::apply([&](auto&... index) { (index.reserve(items_.size() + incoming), ...); }, index_);
    }
    void push_back(T item) {
        items_.push_back(std::move(item));
        add_keys(items_.size() - 1);
        revision_ = next_list_revision();
    }
    void clear() {
        items_.clear();
        std::apply([](auto&... index) { (index.clear(), ...); }, index_);
        revision_ = next_list_revision();
    }

    // The first record whose N-th key equals `key`, or null.
    template <std::size_t N = 0>
    const T* find(const Key<N>& key) const {
        const std::size_t* at = std::get<N>(index_).first(key);
        return at ? &items_[*at] : nullptr;
    }

    const std::vector<T>& items() const { return items_; }
    operator const std::vector<T>&() const { return items_; }
    // Equal revisions mean equal records; a change always gives a new one.
    std::uint64_t revision() const { return revision_; }
    std::size_t size() const { return items_.size(); }
    bool empty() const { return items_.empty(); }
    const T& operator[](std::size_t i) const { return items_[i]; }
    const T& front() const { return items_.front(); }
    const T& back() const { return items_.back(); }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }

    // The index follows from the records alone.
    bool operator==(const KeyedList& other) const { return items_ == other.items_; }

private:
    static constexpr auto first_field() { return std::get<0>(std::tuple{KeyFields...}); }

    void replace(std::size_t at, T item) {
        rekey(at, item, std::index_sequence_for<decltype(KeyFields)...>{});
        items_[at] = std::move(item);
        revision_ = next_list_revision();
    }
    // Only a key that changes costs its index any work.
    template <std::size_t... N>
    void rekey(std::size_t at, const T& next, std::index_sequence<N...>) {
        auto one = [&](auto& index, auto field) {
            const auto& old_key = items_[at].*field;
            if (old_key == next.*field) return;
            index.remove(old_key, at);
            index.add(next.*field, at);
        };
        (one(std::get<N>(index_), std::get<N>(std::tuple{KeyFields...})), ...);
    }
    void add_keys(std::size_t at) {
        std::apply([&](auto&... index) { (index.add(items_[at].*KeyFields, at), ...); }, index_);
    }
    void reindex() {
        std::apply([](auto&... index) { (index.clear(), ...); }, index_);
        for (std::size_t i = 0; i < items_.size(); ++i) add_keys(i);
        revision_ = next_list_revision();
    }

    std::vector<T> items_;
    Indexes index_;
    std::uint64_t revision_ = 0;  // 0: empty since built
};

}  // namespace qmx
