#include "model/keyed_list.hpp"

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace qmx;

namespace {

struct Rec {
    std::optional<std::string> symbol;
    std::optional<std::string> id;
    int serial = 0;
    bool operator==(const Rec&) const = default;
};
using List = KeyedList<Rec, &Rec::symbol, &Rec::id>;

// The answer of a scan in list order, which the index must give.
template <auto Field, class Key>
const Rec* scan(const std::vector<Rec>& list, const Key& key) {
    for (const Rec& r : list)
        if (r.*Field == key) return &r;
    return nullptr;
}

std::optional<std::string> pick(std::mt19937& rng, int kinds) {
    int k = static_cast<int>(rng() % static_cast<unsigned>(kinds + 1));
    if (k == kinds) return std::nullopt;  // absent keys count as equal
    return std::string("K").append(std::to_string(k));
}

}  // namespace

// Random merges, appends of repeated keys, lists set whole, copies and
// clears over few keys (so keys repeat, ids move between records and probe
// runs wrap around the table): every record and every lookup of both keys
// answers as a scan of a plain list does.
TEST(KeyedList, AnswersAsAScanAfterEveryChange) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        const int kinds = 3 + static_cast<int>(seed % 4) * 12;
        List list;
        std::vector<Rec> plain;
        for (int step = 0; step < 600; ++step) {
            Rec r{pick(rng, kinds), pick(rng, kinds), step};
            const unsigned op = rng() % 100;
            if (op < 75) {
                list.merge(Rec(r));
                auto same = std::find_if(plain.begin(), plain.end(),
                                         [&](const Rec& x) { return x.symbol == r.symbol; });
                if (same != plain.end())
                    *same = r;
                else
                    plain.push_back(r);
            } else if (op < 90) {
                list.push_back(r);
                plain.push_back(r);
            } else if (op < 94) {
                std::vector<Rec> whole = plain;
                whole.push_back(r);
                if (!whole.empty()) whole.push_back(whole.front());
                plain = whole;
                list = List(std::move(whole));
            } else if (op < 98) {
                List copy = list;
                copy.merge(Rec(r));
                list = copy;  // the copy's own index, not one shared with the source
                auto same = std::find_if(plain.begin(), plain.end(),
                                         [&](const Rec& x) { return x.symbol == r.symbol; });
                if (same != plain.end())
                    *same = r;
                else
                    plain.push_back(r);
            } else {
                // The emptied source of a move starts again with no index left.
                List taken = std::move(list);
                list.merge(Rec(r));
                plain = {r};
            }
            ASSERT_EQ(list.items(), plain) << "seed " << seed << " step " << step;
            for (int k = 0; k <= kinds; ++k) {
                std::optional<std::string> key = k == kinds ? std::nullopt
                                                            : std::optional(std::string("K").append(std::to_string(k)));
                const Rec* by_symbol = list.find<0>(key);
                const Rec* by_id = list.find<1>(key);
                const Rec* want_symbol = scan<&Rec::symbol>(plain, key);
                const Rec* want_id = scan<&Rec::id>(plain, key);
                ASSERT_EQ(by_symbol ? by_symbol - list.items().data() : -1,
                          want_symbol ? want_symbol - plain.data() : -1)
                    << "symbol " << k << " seed " << seed << " step " << step;
                ASSERT_EQ(by_id ? by_id - list.items().data() : -1, want_id ? want_id - plain.data() : -1)
                    << "id " << k << " seed " << seed << " step " << step;
            }
        }
    }
}
