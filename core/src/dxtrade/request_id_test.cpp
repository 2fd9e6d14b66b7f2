#include "dxtrade/request_id.hpp"

#include <charconv>
#include <set>

#include <gtest/gtest.h>

namespace qmx {
namespace {

// The number of "gwt-uid-{n}-T", or -1 when the id has another shape.
long number_of(const std::string& id) {
    constexpr std::string_view head = "gwt-uid-";
    if (!id.starts_with(head) || !id.ends_with("-T")) return -1;
    long n = -1;
    auto [end, ec] = std::from_chars(id.data() + head.size(), id.data() + id.size() - 2, n);
    return ec == std::errc() && end == id.data() + id.size() - 2 ? n : -1;
}

// All 9000 four-digit numbers come once each before any number comes twice;
// the ids then go on with five digits, still never twice.
TEST(RequestIds, EveryNumberOnceThenTheNextDecade) {
    RequestIds ids;
    // How many distinct numbers `count` ids bring, each within [low, high].
    auto distinct = [&](int count, long low, long high) {
        std::set<long> seen;
        for (int i = 0; i < count; ++i) {
            long n = number_of(ids.next("T"));
            EXPECT_TRUE(n >= low && n <= high) << n;
            seen.insert(n);
        }
        return seen.size();
    };
    EXPECT_EQ(distinct(9000, 1000, 9999), 9000u);
    EXPECT_EQ(distinct(200, 10000, 99999), 200u);
}

}  // namespace
}  // namespace qmx
