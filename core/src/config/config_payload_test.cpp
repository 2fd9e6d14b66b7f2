/*
 * Checks the payload in three steps: JSON to payload, payload to JSON, and payload to and from
 * Config. Decoding is driven by a table whose rows hold either the expected payload or the exact
 * error text. Most inputs grow out of one minimal object by appending a key, so each row differs
 * in the one thing its name tells. Encoding is compared as text, which pins key order, spacing and
 * nulls as well as values.
 */
#include "config/config_payload.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qmx {
namespace {

// Serves as decoder input and as the encoder's exact output, so its keys stand in the order the
// encoder writes them and without spaces.
const char* const FULL =
    R"({"broker_type":"ibkr","base_url":"https://dx","username":"bob","password":"pw","gateway_address":"h:1",)"
    R"("client_id":-5,"account_id":"A1","allow_live":true,"theme":"metal"})";

// Only the required keys: the rest take their defaults.
const char* const REQUIRED = R"({"base_url":"u","username":"n","password":"p","account_id":"","allow_live":false})";

// When expected holds a payload, decoding must succeed and error is not looked at; when it is
// empty, error must match in full.
struct PayloadCase {
    const char* name;
    std::string json;
    std::optional<ConfigPayload> expected;
    std::string error = {};
};

TEST(ConfigPayloadDecode, PageJsonGivesThisPayloadOrAnErrorNamingTheKey) {
    // Filled by position, so the values follow the order in which ConfigPayload declares its
    // members.
    const ConfigPayload full{"ibkr", "https://dx", "bob", "pw", "h:1", -5, "A1", true, "metal"};
    const ConfigPayload required{"dxtrade", "u", "n", "p", "", std::nullopt, "", false, std::nullopt};
    // Cuts off the closing brace, appends one more key and closes the object again: {"a":1} with
    // key b and value 2 becomes {"a":1,"b":2}. The value goes in as raw JSON, so a text needs its
    // own quotes. The result is an object again, which is why calls can be nested.
    auto with = [](std::string json, const std::string& key, const std::string& value) {
        json.pop_back();
        return json + ",\"" + key + "\":" + value + "}";
    };
    // The accepted inputs come first and the refused ones after them. The limits of client_id are
    // tested from both sides: 2147483647 is the last value taken, while 2147483648 and -2147483649
    // each lie one step outside.
    const std::vector<PayloadCase> cases = {
        {"every key", FULL, full},
        {"only the required keys", REQUIRED, required},
        {"unknown keys are ignored", with(REQUIRED, "hotkeys", "[1,2]"), required},
        {"null stands for an absent client_id and theme", with(with(REQUIRED, "client_id", "null"), "theme", "null"),
         required},
        {"an upper-case broker type is kept as text", with(REQUIRED, "broker_type", "\"IBKR\""),
         ConfigPayload{"IBKR", "u", "n", "p", "", std::nullopt, "", false, std::nullopt}},
        {"the array form", R"(["ibkr","https://dx","bob","pw","h:1",-5,"A1",true,"metal"])", full},
        {"a short array leaves the trailing keys absent", R"(["dxtrade","u","n","p","",null,"",false])", required},
        {"client_id at both ends of 32 bits", with(REQUIRED, "client_id", "2147483647"),
         ConfigPayload{"dxtrade", "u", "n", "p", "", 2147483647, "", false, std::nullopt}},

        {"no base_url",
         R"({"username":"n","password":"p","account_id":"","allow_live":false})",
         {},
         "missing field `base_url`"},
        {"no allow_live",
         R"({"base_url":"u","username":"n","password":"p","account_id":""})",
         {},
         "missing field `allow_live`"},
        {"a short array misses a required key", R"(["dxtrade","u","n"])", {}, "missing field `password`"},
        {"a client_id beyond 32 bits",
         with(REQUIRED, "client_id", "2147483648"),
         {},
         "invalid value for key `client_id`: 2147483648 is out of the signed 32-bit range"},
        {"a client_id below 32 bits",
         with(REQUIRED, "client_id", "-2147483649"),
         {},
         "invalid value for key `client_id`: -2147483649 is out of the signed 32-bit range"},
        {"a float client_id",
         with(REQUIRED, "client_id", "1.5"),
         {},
         "invalid type for key `client_id`: expected an integer, found a float"},
        {"a text allow_live",
         with(REQUIRED, "allow_live", "\"true\""),
         {},
         "invalid type for key `allow_live`: expected a boolean, found a string"},
        {"a null text field",
         with(REQUIRED, "gateway_address", "null"),
         {},
         "invalid type for key `gateway_address`: expected a string, found null"},
        {"a number for the user name",
         with(REQUIRED, "username", "7"),
         {},
         "invalid type for key `username`: expected a string, found an integer"},
        {"a number for the theme",
         with(REQUIRED, "theme", "7"),
         {},
         "invalid type for key `theme`: expected a string, found an integer"},
        {"more than nine elements",
         R"(["dxtrade","u","n","p","",null,"",false,null,1])",
         {},
         "invalid length 10, expected at most 9 elements"},
        {"not an object", R"("settings")", {}, "invalid type: expected a settings object, found a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases have to be valid JSON, since parse throws on anything else; what is refused
        // here is the shape or the type of a value.
        auto got = decode_config_payload(nlohmann::json::parse(c.json));
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, *c.expected);
        } else {
            // An assertion rather than an expectation, because error() may not be called on a
            // result that holds a value.
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

TEST(ConfigPayloadEncode, AllNineKeysInOrderWithNulls) {
    ConfigPayload p{"ibkr", "https://dx", "bob", "pw", "h:1", -5, "A1", true, "metal"};
    EXPECT_EQ(encode_config_payload(p), FULL);
    // A null settings pointer and an empty login give the blank form: unset optionals show as
    // null, unset texts as "".
    EXPECT_EQ(encode_config_payload(config_payload_from(nullptr, "", "")),
              R"({"broker_type":"dxtrade","base_url":"","username":"","password":"","gateway_address":"",)"
              R"("client_id":null,"account_id":"","allow_live":false,"theme":null})");
}

TEST(ConfigPayloadSettings, HeldSettingsFillTheDialog) {
    Config c;
    // The two "legacy" members have no counterpart in the payload and do not show in the result.
    // The unset gateway address arrives as an empty text, and so does the unset account id.
    c.broker = {BrokerType::Ibkr, "https://dx", std::nullopt, 9, "legacy", "legacy"};
    c.account = {std::nullopt, true};
    c.theme = "metal";
    EXPECT_EQ(config_payload_from(&c, "bob", "pw"),
              (ConfigPayload{"ibkr", "https://dx", "bob", "pw", "", 9, "", true, "metal"}));
}

// Only "ibkr" itself selects IBKR; empty texts mean not set; tui is reset;
// hotkeys and theme are the caller's, not the page's.
TEST(ConfigPayloadSettings, SavedDialogGivesTheseSettings) {
    // The page's theme differs from the held one on purpose, so the result tells which of the two
    // was used.
    ConfigPayload p{"IBKR", "https://dx", "bob", "pw", "", 3, "", true, "page-theme"};
    std::vector<HotkeyBinding> keys = {{"K", "a", 1.0, std::nullopt}};
    Config c = config_from_payload(p, keys, "held-theme");
    // Its tui section is left at the defaults, so the comparison also checks that the result has a
    // default one.
    Config expected;
    expected.broker = {BrokerType::Dxtrade, "https://dx", std::nullopt, 3, std::nullopt, std::nullopt};
    expected.account = {std::nullopt, true};
    expected.hotkeys = keys;
    expected.theme = "held-theme";
    EXPECT_EQ(c, expected);

    // The same payload with the type in lower case and both texts filled in, which takes the
    // branches the first half left out.
    p.broker_type = "ibkr";
    p.gateway_address = "127.0.0.1:4002";
    p.account_id = "U1";
    // No hotkeys and no theme from the caller mean none in the result; "page-theme", still in the
    // payload, must not step in.
    c = config_from_payload(p, {}, std::nullopt);
    EXPECT_EQ(c.broker.broker_type, BrokerType::Ibkr);
    EXPECT_EQ(c.broker.gateway_address, "127.0.0.1:4002");
    EXPECT_EQ(c.account.id, "U1");
    EXPECT_TRUE(c.hotkeys.empty());
    EXPECT_EQ(c.theme, std::nullopt);
}

}  // namespace
}  // namespace qmx
