#include "json/key_index.hpp"

#include <string>

#include <gtest/gtest.h>

#include "json/field_table.hpp"

namespace qmx {
namespace {

// Keys of one length share a bucket; every key is found at its own index,
// and a key of a known length that is none of them is not.
TEST(KeyIndex, FindsEveryKeyAndNothingElse) {
    constexpr KeyIndex keys(std::array<std::string_view, 7>{"tif", "side", "type", "", "orderId", "quantity", "legs"});
    static_assert(keys.find("orderId") == 4);
    const char* all[] = {"tif", "side", "type", "", "orderId", "quantity", "legs"};
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(keys.find(all[i]), i) << all[i];
    for (const char* other : {"typ", "sidf", "Type", "orderID", "quantities", "x"})
        EXPECT_EQ(keys.find(other), 7u) << other;
    EXPECT_EQ(keys.find(std::string(200, 'a')), 7u);
}

struct Pair {
    std::optional<std::string> first;
    std::optional<double> second;
};

}  // namespace

template <>
struct RecordFields<Pair> {
    static constexpr std::string_view name = "Pair";
    static constexpr auto fields = std::tuple{
        QMX_FIELD(Pair, first, "a", StrictText),
        QMX_FIELD(Pair, second, "b", LenientFloat, OnPage::No),
    };
};

namespace {

// A table is walked in its order, and a field is reached by its index.
TEST(FieldTable, WalksInOrderAndVisitsByIndex) {
    std::string walked;
    for_each_field<Pair>([&](const auto& f) {
        walked += std::string(f.key.text()) + ":" + std::string(f.name) + (f.on_page == OnPage::Yes ? "+" : "-") + " ";
    });
    EXPECT_EQ(walked, "a:first+ b:second- ");
    Pair p{"x", 2.5};
    EXPECT_EQ(visit_field<Pair>(1, [&](const auto& f) { return f.key.text(); }), "b");
    EXPECT_EQ(FIELD_KEYS<Pair>.find("b"), 1u);
    visit_field<Pair>(0, [&](const auto& f) {
        if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::Type, std::optional<std::string>>)
            f.of(p) = std::string("y");
    });
    EXPECT_EQ(p.first, "y");
}

}  // namespace
}  // namespace qmx
