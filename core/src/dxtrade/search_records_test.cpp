/*
 * Reads search answers from literal text and checks the values, the defaults for absent parts and
 * the error texts, including the position reported for a repeated key.
 */
#include "dxtrade/search_records.hpp"

#include <gtest/gtest.h>

namespace qmx {
namespace {

TEST(SearchRecords, Matches) {
    // The repeated name inside extra passes because extra is no known field; the last suggest is
    // an array, whose second element lands in name.
    auto r = read_multi_asset_root_text(R"({"root":{"suggests":[
        {"id":1234,"name":"AAPL","description":"Apple Inc.","type":"STOCK","exchange":"NASDAQ","tickSize":0.01,
         "extra":{"name":1,"name":2}},
        {"id":null,"name":"SPY"},{"id":true},["X9","MSFT"]]}})");
    ASSERT_TRUE(r) << r.error().text;
    const auto& s = r->root.suggests;
    ASSERT_EQ(s.size(), 4u);
    EXPECT_EQ(s[0].id, nlohmann::json(1234));
    EXPECT_EQ(s[0].tickSize, 0.01);
    EXPECT_EQ(s[0].exchange, "NASDAQ");
    // null leaves id empty, while true below is kept as a value.
    EXPECT_FALSE(s[1].id);
    EXPECT_EQ(s[2].id, nlohmann::json(true));
    EXPECT_EQ(s[3].name, "MSFT");
}

TEST(SearchRecords, EmptyAnswers) {
    // The last text repeats root only inside an unknown field, so it still reads as empty.
    for (const char* text :
         {"{}", R"({"root":{}})", R"({"root":{"suggests":[]}})", R"( {"other":{"root":1,"root":2}} )"}) {
        auto r = read_multi_asset_root_text(text);
        ASSERT_TRUE(r) << text << ": " << r.error().text;
        EXPECT_TRUE(r->root.suggests.empty()) << text;
    }
}

TEST(SearchRecords, Failures) {
    // The column is that of the repeated key's closing quote: in the second case the second "root"
    // fills columns 12 to 17.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"root":{"suggests":null}})", "invalid type: null, expected a sequence"},
        {R"({"root":{},"root":{}})", "duplicate field `root` at line 1 column 17"},
        {R"({"root":{"suggests":[],"suggests":[]}})", "duplicate field `suggests` at line 1 column 33"},
        {R"({"root":{"suggests":[{"name":"A","name":"B"}]}})", "duplicate field `name` at line 1 column 39"},
        {R"({"root":{"suggests":[{"tickSize":"0.01"}]}})", "invalid type: string \"0.01\", expected a 64-bit float"},
        {R"({"root":null})", "invalid type: null, expected struct MultiAssetSuggestResponse"},
    };
    for (const auto& [text, error] : cases) {
        auto r = read_multi_asset_root_text(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().text, error) << text;
    }
    // Text cut off midway and text that is not JSON must fail too, whatever the wording.
    EXPECT_FALSE(read_multi_asset_root_text("{\"root\":"));
    EXPECT_FALSE(read_multi_asset_root_text("<html>"));
}

}  // namespace
}  // namespace qmx
