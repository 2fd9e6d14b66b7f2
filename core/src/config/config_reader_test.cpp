/*
 * Feeds TOML texts to parse_config_toml and compares the outcome with an expected Config or with
 * the exact reason text. The rows of read_cases cover defaults, accepted forms and refusals, one
 * loop judging them all; the nesting tests generate texts on both sides of the depth limit. An
 * expected Config starts from minimal() or from a plain Config and changes only what the text
 * should set, so a stray change in another field shows up too. Reasons carry line and column, so
 * editing a text can call for a new expected error.
 */
#include <gtest/gtest.h>

#include <functional>

#include "config/config_toml.hpp"
#include "config/test_support.hpp"

namespace qmx {
namespace {

Config minimal() { return testing::minimal_config(); }

// One row of the table. Either `expected` is set and `error` stays empty, or `expected` is empty
// and `error` holds the reason; the test chooses its branch by `expected` alone.
struct ReadCase {
    const char* name;
    std::string toml;
    std::function<Config()> expected;  // empty: the read must fail
    std::string error = {};            // the whole reason when it fails
};

// What a file holds and what the settings become; every default and every
// rule of the reader shows up in one row.
const std::vector<ReadCase>& read_cases() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid and the long generated theme names are made once.
    static const std::vector<ReadCase> cases = {
        {"only the broker section gives every default", "[broker]\nbase_url = \"https://dx.example\"\n", minimal},
        {"ibkr is read as Ibkr", "[broker]\nbroker_type = \"ibkr\"\nbase_url = \"https://dx.example\"\n",
         [] {
             auto c = minimal();
             c.broker.broker_type = BrokerType::Ibkr;
             return c;
         }},
        {"every key set",
         "theme = \"metal\"\n"
         "[broker]\nbroker_type = \"dxtrade\"\nbase_url = \"https://dx.example\"\ngateway_address = "
         "\"127.0.0.1:4002\"\n"
         "client_id = -2147483648\n"
         "[account]\nid = \"ACC-1\"\nallow_live = true\n"
         "[tui]\nrefresh_ms = 9223372036854775807\ndebug_log = \"/tmp/q.log\"\n"
         "[[hotkeys]]\nkey = \"Shift+A\"\naction = \"limit_buy\"\nquantity = 3\nprice_offset = -0.25\n",
         [] {
             auto c = minimal();
             c.theme = "metal";
             c.broker.gateway_address = "127.0.0.1:4002";
             // The lowest signed 32-bit value, so the lower end of the range check is shown to be
             // inclusive; the refusal of 2147483648 further down covers the upper side.
             c.broker.client_id = -2147483648;
             c.account = {"ACC-1", true};
             // The largest TOML integer must reach the unsigned refresh_ms unchanged.
             c.tui = {9223372036854775807ULL, "/tmp/q.log"};
             // The file writes the quantity as the integer 3, and the reader takes it as the float
             // 3.0. The offset -0.25 has an exact binary form, so comparing with == is sound.
             c.hotkeys = {{"Shift+A", "limit_buy", 3.0, -0.25}};
             return c;
         }},
        {"legacy login keys are read",
         "[broker]\nbase_url = \"https://dx.example\"\nusername = \"bob\"\npassword = \"hunter2\"\n",
         [] {
             auto c = minimal();
             c.broker.username = "bob";
             c.broker.password = "hunter2";
             return c;
         }},
        {"tui without refresh_ms gives 100", "[broker]\nbase_url = \"https://dx.example\"\n[tui]\ndebug_log = \"d\"\n",
         [] {
             // The section is present but refresh_ms is not, so only debug_log departs from the
             // defaults: giving a section does not make its optional keys required.
             auto c = minimal();
             c.tui.debug_log = "d";
             return c;
         }},
        {"account without allow_live is not live",
         "[broker]\nbase_url = \"https://dx.example\"\n[account]\nid = \"A\"\n",
         [] {
             auto c = minimal();
             c.account.id = "A";
             return c;
         }},
        {"an empty hotkeys array is an empty list, not the defaults",
         "hotkeys = []\n[broker]\nbase_url = \"https://dx.example\"\n",
         [] {
             auto c = minimal();
             // The text puts `hotkeys = []` ahead of `[broker]` because a key after that header
             // would belong to the broker section and be ignored there.
             c.hotkeys.clear();
             return c;
         }},
        {"two bindings with one key are both kept, in file order",
         "[broker]\nbase_url = \"https://dx.example\"\n"
         "[[hotkeys]]\nkey = \"K\"\naction = \"a\"\n[[hotkeys]]\nkey = \"K\"\naction = \"b\"\n",
         [] {
             auto c = minimal();
             // Bindings are neither merged nor refused for sharing a key. The empty braces stand
             // for a quantity and a price offset that the file does not give.
             c.hotkeys = {{"K", "a", {}, {}}, {"K", "b", {}, {}}};
             return c;
         }},
        {"unknown keys and sections are ignored at every level",
         "colour = 1\n[broker]\nbase_url = \"https://dx.example\"\nregion = \"eu\"\n[account]\nnick = 3\n"
         "[extra]\nx = true\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nnote = \"n\"\n",
         [] {
             // The reader only looks up the keys of its own rows, so `colour`, `region`, `nick`,
             // `note` and the whole `[extra]` table are never asked for. `[account]` holds nothing
             // but an unknown key and so keeps its defaults.
             auto c = minimal();
             c.hotkeys = {{"K", "a", {}, {}}};
             return c;
         }},
        {"inline tables stand for sections",
         "broker = { broker_type = \"ibkr\", base_url = \"u\" }\naccount = { allow_live = true }\n",
         [] {
             // Starts from a plain Config, as the text gives its own base_url and leaves the rest
             // at the defaults.
             Config c;
             c.broker.broker_type = BrokerType::Ibkr;
             c.broker.base_url = std::string("u");
             c.account.allow_live = true;
             return c;
         }},
        {"arrays stand for sections and bindings, fields in declaration order",
         "broker = [\"ibkr\", \"u\", \"h:1\", 7, \"n\", \"p\", \"ignored\"]\naccount = [\"A\", true]\ntui = [250]\n"
         "hotkeys = [[\"K\", \"a\", 1, 0.5], [\"L\", \"b\"]]\n",
         [] {
             Config c;
             // Six elements fill the six fields by position; the seventh, "ignored", has no row
             // and causes no failure. Reordering the rows would change what such arrays mean, and
             // this case would then fail.
             c.broker = {BrokerType::Ibkr, "u", "h:1", 7, "n", "p"};
             c.account = {"A", true};
             // The array has one element, so index 1 is past its end and debug_log keeps its
             // default.
             c.tui.refresh_ms = 250;
             // The second binding has just the two required elements, and its number fields stay
             // unset. In the first, the integer 1 becomes 1.0.
             c.hotkeys = {{"K", "a", 1.0, 0.5}, {"L", "b", {}, {}}};
             return c;
         }},
        {"a byte order mark and CRLF line ends are accepted", "\xEF\xBB\xBF[broker]\r\nbase_url = \"\"\r\n",
         [] {
             // A base_url of "" is present, so the required check is met, and the result equals a
             // default Config. The three bytes before the header are the UTF-8 byte order mark.
             Config c;
             return c;
         }},

        {"no broker section", "[account]\nid = \"A\"\n", {}, "missing field `broker`"},
        {"ibkr still needs base_url",
         "[broker]\nbroker_type = \"ibkr\"\n",
         {},
         "missing field `base_url` for key `broker`"},
        {"broker types are lower case only",
         "[broker]\nbroker_type = \"IBKR\"\nbase_url = \"u\"\n",
         {},
         "invalid value for key `broker.broker_type`: unknown variant `IBKR`, expected `dxtrade` or `ibkr` at line 2, "
         "column 15"},
        {"a key given twice",
         "[broker]\nbase_url = \"u\"\nbase_url = \"v\"\n",
         {},
         "duplicate field `base_url` at line 3, column 12"},
        {"a section given twice",
         "[broker]\nbase_url = \"u\"\n[broker]\n",
         {},
         "duplicate field `broker` at line 3, column 1"},
        {"a string for allow_live",
         "[broker]\nbase_url = \"u\"\n[account]\nallow_live = \"yes\"\n",
         {},
         "invalid type for key `account.allow_live`: expected a boolean, found a string at line 4, column 14"},
        {"a float for client_id",
         "[broker]\nbase_url = \"u\"\nclient_id = 1.0\n",
         {},
         "invalid type for key `broker.client_id`: expected an integer, found a float at line 3, column 13"},
        {"a client_id beyond 32 bits",
         "[broker]\nbase_url = \"u\"\nclient_id = 2147483648\n",
         {},
         "invalid value for key `broker.client_id`: 2147483648 is out of the signed 32-bit range at line 3, column 13"},
        {"a negative refresh_ms",
         "[broker]\nbase_url = \"u\"\n[tui]\nrefresh_ms = -1\n",
         {},
         "invalid value for key `tui.refresh_ms`: -1 is negative, expected an unsigned integer at line 4, column 14"},
        {"a number for base_url",
         "[broker]\nbase_url = 5\n",
         {},
         "invalid type for key `broker.base_url`: expected a string, found an integer at line 2, column 12"},
        {"a NUL in base_url",
         "[broker]\nbase_url = \"https://dx.example\\u0000.evil\"\n",
         {},
         "invalid value for key `broker.base_url`: The base URL \"https://dx.example\\0.evil\" must not hold control "
         "characters at line 2, column 12"},
        {"CR LF in base_url",
         "[broker]\nbase_url = \"https://dx.example/\\r\\nX: 1\"\n",
         {},
         "invalid value for key `broker.base_url`: The base URL \"https://dx.example/\\r\\nX: 1\" must not hold "
         "control characters at line 2, column 12"},
        {"a string where a section belongs",
         "broker = \"dx\"\n",
         {},
         "invalid type for key `broker`: expected a table or an array, found a string at line 1, column 10"},
        {"a broker array too short for base_url",
         "broker = [\"ibkr\"]\n",
         {},
         "invalid length 1, expected at least 2 elements for key `broker` at line 1, column 10"},
        {"a binding without action",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"K\"\n",
         {},
         "missing field `action` for key `hotkeys[0]`"},
        {"a binding array too short",
         "hotkeys = [[\"K\"]]\n[broker]\nbase_url = \"u\"\n",
         {},
         "invalid length 1, expected at least 2 elements for key `hotkeys[0]` at line 1, column 12"},
        {"a text quantity",
         "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nquantity = \"1\"\n",
         {},
         "invalid type for key `hotkeys[0].quantity`: expected a number, found a string at line 6, column 12"},
        {"hotkeys as a table",
         "[broker]\nbase_url = \"u\"\n[hotkeys]\nkey = \"K\"\n",
         {},
         "invalid type for key `hotkeys`: expected an array, found a table at line 3, column 1"},
        {"a number for theme",
         "theme = 3\n[broker]\nbase_url = \"u\"\n",
         {},
         "invalid type for key `theme`: expected a string, found an integer at line 1, column 9"},
        {"a theme name of 256 bytes", "theme = \"" + std::string(256, 't') + "\"\n[broker]\nbase_url = \"u\"\n",
         [] {
             Config c;
             c.broker.base_url = "u";
             // Exactly at MAX_THEME_NAME_BYTES, so still accepted; the next row adds one byte and
             // must be refused.
             c.theme = std::string(256, 't');
             return c;
         }},
        {"a theme name past 256 bytes",
         "theme = \"" + std::string(257, 't') + "\"\n[broker]\nbase_url = \"u\"\n",
         {},
         "invalid value for key `theme`: a theme name of 257 bytes, longer than 256 at line 1, column 9"},
        {"a syntax error",
         "[broker\nbase_url = \"u\"\n",
         {},
         "Error while parsing table header: expected ']', saw '\\n' at line 1, column 8"},
    };
    return cases;
}

TEST(ConfigReader, FileContentsGiveTheseSettingsOrErrors) {
    for (const auto& c : read_cases()) {
        // Adds the row's name to failure messages until the end of this pass of the loop; without
        // it, a failure would not tell which row it came from.
        SCOPED_TRACE(c.name);
        auto got = parse_config_toml(c.toml);
        if (c.expected) {
            // The error is read only when the assertion fails, which is the one case where `got`
            // holds one. A failed ASSERT also leaves the test, so the dereference below never
            // meets a missing value, but the remaining rows are then not run. A failed EXPECT lets
            // the loop go on.
            ASSERT_TRUE(got.has_value()) << got.error();
            EXPECT_EQ(*got, c.expected());
        } else {
            ASSERT_FALSE(got.has_value());
            // The whole reason is compared, place included, so wording and position are both fixed
            // by the table.
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// The six defaults apply exactly when the key is absent.
TEST(ConfigReader, MissingHotkeysGiveTheSixDefaultsInOrder) {
    auto got = parse_config_toml("[broker]\nbase_url = \"u\"\n");
    ASSERT_TRUE(got.has_value());
    // Both lists are compared whole, so a changed order fails as well as a changed binding.
    EXPECT_EQ(got->hotkeys, default_hotkeys());
}

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

const std::string BROKER = "[broker]\nbase_url = \"u\"\n";

// The TOML reader recurses per level: nesting is measured first, in one pass,
// and a text past the limit fails before the reader sees it.
TEST(ConfigReader, NestingPastTheLimitFailsBeforeTheReader) {
    // The limit is spelled out as 16 because the depths in both nesting tests are worked out
    // against it; changing MAX_SETTINGS_NESTING means reworking those texts too.
    const std::string refused = "keys, tables or arrays nested deeper than 16 levels at line ";
    struct Case {
        const char* name;
        std::string toml;
        int line;
    };
    // The small cases lie just past the limit. With dotted keys in inline tables, `x` is at 2 and
    // three keys of five parts bring 7, 12 and 17. The last case has `x` at 1 and sixteen nested
    // keys, again 17. In the quote cases, a scan that took the fourth quote for a new opening one
    // would skip the rest of the line and miss the 300000 parts of `b`.
    const Case cases[] = {
        {"a key of 40000 dotted parts (80 B)", BROKER + "[tui]\na" + repeated(".a", 39999) + " = 1\n", 4},
        {"a table header of 40000 parts", BROKER + "[a" + repeated(".a", 39999) + "]\n", 3},
        {"an array 100000 deep", BROKER + "x = " + repeated("[", 100000) + repeated("]", 100000) + "\n", 3},
        {"inline tables 5000 deep", BROKER + "x = " + repeated("{a = ", 5000) + "1" + repeated("}", 5000) + "\n", 3},
        {"dotted keys in nested inline tables", BROKER + "x = {a.a.a.a.a = {a.a.a.a.a = {a.a.a.a.a = 1}}}\n", 3},
        {"an array across lines", BROKER + "x = [\n" + repeated("[\n", 20) + repeated("]\n", 20) + "]\n", 17},
        // A multi-line string may end in one or two quotes of its own: the
        // rest of the line is still counted.
        {"a key after a string closed by four quotes",
         BROKER + "a = { s = \"\"\"x\"\"\"\", b" + repeated(".b", 299999) + " = 1 }\n", 3},
        {"a key after a literal string closed by four quotes",
         BROKER + "a = { s = '''x'''', b" + repeated(".b", 299999) + " = 1 }\n", 3},
        {"a key after a string closed by five quotes",
         BROKER + "a = { s = \"\"\"x\"\"\"\"\", b" + repeated(".b", 299999) + " = 1 }\n", 3},
        {"a key after a literal string closed by five quotes",
         BROKER + "a = { s = '''x''''', b" + repeated(".b", 299999) + " = 1 }\n", 3},
        {"inline tables one level past", "x = " + repeated("{a = ", 16) + "1" + repeated("}", 16) + "\n" + BROKER, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_config_toml(c.toml);
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error(), refused + std::to_string(c.line));
    }
}

// The pass never counts more than the reader nests: at the limit, and with
// brackets and dots in strings and comments, a file reads as before.
TEST(ConfigReader, NestingAtTheLimitOrInStringsReads) {
    // Counted as structure, these 80 opening brackets would go far past 16, so a text holding them
    // reads only if strings, quoted keys and comments are skipped correctly.
    const std::string b = repeated("[{.", 40);
    // Several texts land exactly on 16: `x` at 2 plus 14 brackets, a key of 16 parts, or a header
    // of 15 parts plus the key `b`. In the array of tables, the element takes a level of its own,
    // so 14 parts make 15 and `b` makes 16. The array with `{}`, `{a = []}` and `{b = {}}` shows
    // that closed levels are given back before the next element is counted.
    const std::string texts[] = {
        BROKER + "x = " + repeated("[", 14) + repeated("]", 14) + "\n",
        "a" + repeated(".a", 15) + " = 1\n" + BROKER,
        BROKER + "[a" + repeated(".a", 14) + "]\nb = 1\n",
        BROKER + "[[a" + repeated(".a", 13) + "]]\nb = 1\n",
        BROKER + "x = [{}, {a = []}, {b = {}}, " + repeated("[", 11) + repeated("]", 11) + "]\n",
        BROKER + "x = \"" + b + "\\\"" + b + "\"\n",
        BROKER + "x = '" + b + "'\n",
        BROKER + "x = \"\"\"\n" + b + "\n\"\"" + b + "\\\"\"\"\"\"\"\n",
        BROKER + "x = '''\n" + b + "\n''" + b + "'''\n",
        BROKER + "# " + b + "\n\"" + b + "\" = 1\n'" + b + "x' = 2\n",
        BROKER + "x = [1.5, 2.25, 1979-05-27T07:32:00Z, " + repeated("0.1, ", 100) + "]\n",
        // A multi-line string may end in one or two quotes of its own.
        BROKER + "n1 = [[[[\"\"\"x\"\"\"\"]]]]\nn2 = [[[['''x'''']]]]\nn3 = [[[[\"\"\"x\"\"\"\"]]]]\n" +
            "n4 = [[[['''x'''']]]]\nn5 = [[[[\"\"\"\n\"\"x\"\"\"\"]]]]\nn6 = [\"\"\"x\"\"\"\"\", '''x''''']\n",
        // An inline table is one level, as its dotted form is.
        "deep = {b = {c = {d = {e = {f = {g = {h = {i = 1}}}}}}}}\n" + BROKER,
        "x = " + repeated("{a = ", 15) + "1" + repeated("}", 15) + "\n" + BROKER,
        BROKER + "x = [{a.a = [{a.a = {a.a = [" + repeated("[", 5) + repeated("]", 5) + "]}}]}]\n",
    };
    for (const auto& text : texts) {
        auto got = parse_config_toml(text);
        // No trace names the case here, so the message prints the text itself after the reason.
        ASSERT_TRUE(got.has_value()) << got.error() << "\n" << text;
    }
}

}  // namespace
}  // namespace qmx
