#include "config/config_fields.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "config/test_support.hpp"

namespace qmx {
namespace {

// A value unlike the member's default, of the type each kind holds.
void set_sample(std::string& v) { v = "s\"ample"; }
void set_sample(std::optional<std::string>& v) { v = "s\"ample"; }
void set_sample(BrokerType& v) { v = BrokerType::Ibkr; }
void set_sample(bool& v) { v = !v; }
void set_sample(std::optional<std::int32_t>& v) { v = -7; }
void set_sample(std::uint64_t& v) { v = 250; }
void set_sample(std::optional<double>& v) { v = 0.5; }

struct Row {
    std::string key;  // as the reasons name it: `broker.base_url`, `hotkeys[0].key`
    bool saved;
    std::function<void(Config&)> set;  // gives the row's member in the settings its sample
};

// The value rows of R, whose record `at` finds in the settings; sections are
// walked into, and a list's first element stands for the list.
template <class R, class At>
void value_rows(At at, const std::string& path, std::vector<Row>& out) {
    for_each_setting<R>([&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const std::string key = path + std::string(f.key);
        if constexpr (F::kind == SettingKind::Section)
            value_rows<typename F::Type>(
                [at](Config & c) -> auto& { return F::of(at(c)); }, key + ".", out);
        else if constexpr (F::kind == SettingKind::SectionList)
            value_rows<typename F::Type::value_type>(
                [at](Config & c) -> auto& { return F::of(at(c)).at(0); }, key + "[0].", out);
        else
            out.push_back({key, f.saved == Saved::Yes, [at](Config& c) { set_sample(F::of(at(c))); }});
    });
}

// Every row, set alone, is written and read back under one key and as one
// value; a row never saved reads back as its default.
TEST(ConfigFields, EveryRowReadsBackFromTheSavedFile) {
    std::vector<Row> rows;
    value_rows<Config>([](Config& c) -> Config& { return c; }, "", rows);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        Config c = testing::minimal_config();
        c.hotkeys = {{"K", "a", std::nullopt, std::nullopt}};
        Config expected = c;
        row.set(c);
        if (row.saved) row.set(expected);
        auto text = render_config_toml(c);
        ASSERT_TRUE(text.has_value()) << text.error();
        auto back = parse_config_toml(*text);
        ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *text;
        EXPECT_EQ(*back, expected) << *text;
    }
}

// The page may send the array form: the values of the object the back-end
// writes, in its key order, must read as the object does.
TEST(ConfigFields, EveryPayloadRowReadsBackAsObjectAndAsArray) {
    for_each_setting<ConfigPayload>([](const auto& f) {
        SCOPED_TRACE(f.key);
        ConfigPayload p;
        set_sample(f.of(p));
        const std::string text = encode_config_payload(p);
        nlohmann::json values = nlohmann::json::array();
        for (const auto& v : nlohmann::ordered_json::parse(text)) values.push_back(nlohmann::json::parse(v.dump()));
        for (const auto& json : {nlohmann::json::parse(text), values}) {
            auto back = decode_config_payload(json);
            ASSERT_TRUE(back.has_value()) << back.error() << "\n" << json.dump();
            EXPECT_EQ(*back, p) << json.dump();
        }
    });
}

}  // namespace
}  // namespace qmx
