// A list of records in arrival order with an index beside it for each named
// key field, so that a record is found by its key in constant time while the
// list keeps the order the page shows. The first key is the one records are
// merged by. Plain value: copies carry their index, and a revision that
// names the content, so an encoder can keep the text of a list it has seen.
// Measured by BM_Apply_Instruments60000, BM_Apply_OneNewInstrumentAmong60000
// and BM_Apply_Positions1000Among60000Instruments (model_bench).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qmx {

// Where the records of a list hold each value of one key field, the first
// position at hand: a list set whole may hold a key twice, and lookups answer
// the first as a scan would. The keys stay in the records; the index holds
// positions only, so a list of tens of thousands costs no allocation and no
// key copy per record, and a copy of the list copies one flat table.
template <class T, auto Field>
class FirstIndex {
public:
    using Key = std::remove_cvref_t<decltype(std::declval<const T&>().*Field)>;

    // The first position of `key` in `items`, the list this index describes.
    std::optional<std::size_t> first(const Key& key, const std::vector<T>& items) const {
        if (slots_.empty()) return std::nullopt;
        const std::size_t h = hash_of(key);
        for (std::size_t i = h & mask(); slots_[i].at != EMPTY; i = (i + 1) & mask())
            if (slots_[i].hash == h && items[slots_[i].at].*Field == key) return slots_[i].at;
        return std::nullopt;
    }
    // Takes in the key that items[at] holds.
    void add(std::size_t at, const std::vector<T>& items) {
        if ((used_ + 1) * 2 > slots_.size()) grow(std::max<std::size_t>(16, slots_.size() * 2));
        const Key& key = items[at].*Field;
        const std::size_t h = hash_of(key);
        std::size_t i = h & mask();
        for (; slots_[i].at != EMPTY; i = (i + 1) & mask()) {
            Slot& s = slots_[i];
            if (s.hash != h || !(items[s.at].*Field == key)) continue;
            if (at < s.at) std::swap(at, s.at);
            std::vector<std::size_t>& later = later_[key];
            later.insert(std::upper_bound(later.begin(), later.end(), at), at);
            return;
        }
        slots_[i] = Slot{h, at};
        ++used_;
    }
    // Lets go of the key that items[at] holds; call before it changes.
    void remove(std::size_t at, const std::vector<T>& items) {
        if (slots_.empty()) return;
        const Key& key = items[at].*Field;
        const std::size_t h = hash_of(key);
        std::size_t i = h & mask();
        for (; slots_[i].at != EMPTY; i = (i + 1) & mask())
            if (slots_[i].hash == h && items[slots_[i].at].*Field == key) break;
        Slot& s = slots_[i];
        if (s.at == EMPTY) return;
        auto later = later_.find(key);
        if (s.at != at) {
            if (later == later_.end()) return;
            auto pos = std::lower_bound(later->second.begin(), later->second.end(), at);
            if (pos != later->second.end() && *pos == at) later->second.erase(pos);
            if (later->second.empty()) later_.erase(later);
        } else if (later != later_.end()) {
            s.at = later->second.front();
            later->second.erase(later->second.begin());
            if (later->second.empty()) later_.erase(later);
        } else {
            erase_slot(i);
        }
    }
    void clear() {
        std::fill(slots_.begin(), slots_.end(), Slot{});
        used_ = 0;
        later_.clear();
    }
    // Room for `keys` keys without growing.
    void reserve(std::size_t keys) {
        std::size_t want = 16;
        while (want < keys * 2) want *= 2;
        if (want > slots_.size()) grow(want);
    }

private:
    static constexpr std::size_t EMPTY = static_cast<std::size_t>(-1);
    struct Slot {
        std::size_t hash = 0;
        std::size_t at = EMPTY;
    };

    static std::size_t hash_of(const Key& key) {
        // Spread the bits: the table takes the low ones, and a text hash of
        // short keys that differ only at the end varies little there.
        std::size_t h = std::hash<Key>{}(key);
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9ULL;
        return h ^ (h >> 32);
    }
    std::size_t mask() const { return slots_.size() - 1; }

    void grow(std::size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.at == EMPTY) continue;
            std::size_t i = s.hash & mask();
            while (slots_[i].at != EMPTY) i = (i + 1) & mask();
            slots_[i] = s;
        }
    }
    // Linear probing without tombstones: the slots after the freed one move
    // back where their probe allows, so every lookup still finds its key.
    void erase_slot(std::size_t hole) {
        --used_;
        for (std::size_t i = (hole + 1) & mask(); slots_[i].at != EMPTY; i = (i + 1) & mask()) {
            const std::size_t home = slots_[i].hash & mask();
            // Movable when its home is not inside (hole, i], cyclically.
            const bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
            if (stays) continue;
            slots_[hole] = slots_[i];
            hole = i;
        }
        slots_[hole] = Slot{};
    }

    std::vector<Slot> slots_;  // a power of two in size, at most half used; or empty
    std::size_t used_ = 0;
    // The later positions, ascending, of the keys held more than once.
    std::unordered_map<Key, std::vector<std::size_t>> later_;
};

// Process-wide, so that no two different contents ever share a revision.
inline std::uint64_t next_list_revision() {
    static std::atomic<std::uint64_t> last{0};
    return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

template <class T, auto... KeyFields>
class KeyedList {
    static_assert(sizeof...(KeyFields) >= 1, "a keyed list needs at least its merge key");
    using Indexes = std::tuple<FirstIndex<T, KeyFields>...>;

public:
    template <std::size_t N>
    using Key = typename std::tuple_element_t<N, Indexes>::Key;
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
    void merge(T&& item) {
        if (auto at = std::get<0>(index_).first(item.*first_field(), items_))
            replace(*at, std::move(item));
        else
            push_back(std::move(item));
    }
    void merge(const T& item) { merge(T(item)); }
    // Room for `incoming` more records, so that a long list merged one by
    // one grows the storage once; room not written costs no memory. Grows
    // as appending does, so that many short lists never copy the whole.
    void reserve_more(std::size_t incoming) {
        const std::size_t want = items_.size() + incoming;
        if (want <= items_.capacity()) return;
        const std::size_t room = std::max(want, items_.capacity() * 2);
        items_.reserve(room);
        std::apply([&](auto&... index) { (index.reserve(room), ...); }, index_);
    }
    void push_back(T&& item) {
        items_.push_back(std::move(item));
        add_keys(items_.size() - 1);
        revision_ = next_list_revision();
    }
    void push_back(const T& item) { push_back(T(item)); }
    void clear() {
        items_.clear();
        std::apply([](auto&... index) { (index.clear(), ...); }, index_);
        revision_ = next_list_revision();
    }

    // The first record whose N-th key equals `key`, or null.
    template <std::size_t N = 0>
    const T* find(const Key<N>& key) const {
        auto at = std::get<N>(index_).first(key, items_);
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

    // Only a key that changes costs its index any work: its old key leaves
    // while the old record is still in place, its new one comes in after.
    void replace(std::size_t at, T&& item) {
        replace_keys(at, item, std::index_sequence_for<decltype(KeyFields)...>{});
        revision_ = next_list_revision();
    }
    template <std::size_t... N>
    void replace_keys(std::size_t at, T& next, std::index_sequence<N...>) {
        const bool changed[] = {!(items_[at].*KeyFields == next.*KeyFields)...};
        ((changed[N] ? std::get<N>(index_).remove(at, items_) : void()), ...);
        items_[at] = std::move(next);
        ((changed[N] ? std::get<N>(index_).add(at, items_) : void()), ...);
    }
    void add_keys(std::size_t at) {
        std::apply([&](auto&... index) { (index.add(at, items_), ...); }, index_);
    }
    void reindex() {
        std::apply([&](auto&... index) { ((index.clear(), index.reserve(items_.size())), ...); }, index_);
        for (std::size_t i = 0; i < items_.size(); ++i) add_keys(i);
        revision_ = next_list_revision();
    }

    std::vector<T> items_;
    Indexes index_;
    std::uint64_t revision_ = 0;  // 0: empty since built
};

}  // namespace qmx
