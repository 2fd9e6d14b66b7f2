/*
 * Renders Config values built from testing::minimal_config() and compares the text, or the reason
 * for refusing it, character by character. Further tests send the text through parse_config_toml,
 * through save and load_config, and through Python's tomllib, so a layout that only this project's
 * reader accepts would show up. toml_float and toml_string are also called directly for the number
 * and escape rules. Tests that touch the disk work in a temporary directory of their own, and the
 * locale test must put the process locale back before it checks anything.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

#include "config/config_toml.hpp"
#include "config/test_support.hpp"

namespace qmx {
namespace {

Config minimal() { return testing::minimal_config(); }

// The exact bytes for minimal(), 523 of them. The text opens without a blank line because header()
// adds one only when something is already written. No `hotkeys` value appears at the top, since
// that line stands only for an empty list.
const char* const DEFAULT_FILE =
    "[broker]\n"
    "broker_type = \"dxtrade\"\n"
    "base_url = \"https://dx.example\"\n"
    "\n"
    "[account]\n"
    "allow_live = false\n"
    "\n"
    "[tui]\n"
    "refresh_ms = 100\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Shift+!\"\n"
    "action = \"limit_buy\"\n"
    "quantity = 1.0\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Shift+@\"\n"
    "action = \"limit_buy\"\n"
    "quantity = 2.0\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Alt+1\"\n"
    "action = \"limit_sell\"\n"
    "quantity = 1.0\n"
    "price_offset = 0.05\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Alt+2\"\n"
    "action = \"limit_sell\"\n"
    "quantity = 2.0\n"
    "price_offset = 0.05\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Shift+C\"\n"
    "action = \"close_half\"\n"
    "\n"
    "[[hotkeys]]\n"
    "key = \"Shift+X\"\n"
    "action = \"close_position\"\n";

TEST(ConfigWriter, DefaultSettingsGiveTheGoldenFile) { EXPECT_EQ(render_config_toml(minimal()).value(), DEFAULT_FILE); }

// Top-level values come before the first header; optional keys appear only
// when set; the legacy login never does.
TEST(ConfigWriter, EveryOptionalKeyAndTheTopLevelValues) {
    Config c = minimal();
    c.theme = "metal";
    // An emptied list has to leave a trace, or the next load would bring the default bindings
    // back; hence `hotkeys = []` ahead of the first header.
    c.hotkeys.clear();
    // The last two members are the legacy login. They are set here so that their absence from the
    // expected text proves something.
    c.broker = {BrokerType::Ibkr, "https://dx.example", "127.0.0.1:4002", -7, "bob", "hunter2"};
    c.account = {"ACC-1", true};
    // Zero is a value like any other: `refresh_ms = 0` is written, because only an unset optional
    // drops its line.
    c.tui = {0, "/tmp/q.log"};
    EXPECT_EQ(render_config_toml(c).value(),
              "hotkeys = []\n"
              "theme = \"metal\"\n"
              "\n"
              "[broker]\n"
              "broker_type = \"ibkr\"\n"
              "base_url = \"https://dx.example\"\n"
              "gateway_address = \"127.0.0.1:4002\"\n"
              "client_id = -7\n"
              "\n"
              "[account]\n"
              "id = \"ACC-1\"\n"
              "allow_live = true\n"
              "\n"
              "[tui]\n"
              "refresh_ms = 0\n"
              "debug_log = \"/tmp/q.log\"\n");
}

TEST(ConfigWriter, RefreshBeyondTomlIntegersFailsToSerialize) {
    Config c = minimal();
    // 2^63, one more than a signed 64-bit integer holds. Without the check before the cast in
    // write_value it would come out as a negative number; the largest value that fits, one less,
    // must still render.
    c.tui.refresh_ms = 9223372036854775808ULL;
    auto r = render_config_toml(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "out-of-range value for key `tui.refresh_ms`: TOML integers end at 9223372036854775807");
    c.tui.refresh_ms = 9223372036854775807ULL;
    EXPECT_TRUE(render_config_toml(c).has_value());
}

// A base URL with a control character is not written: read back, a NUL
// would cut it short and CR LF start a header line of its own.
TEST(ConfigWriter, BaseUrlsWithControlCharactersAreNotSaved) {
    using namespace std::string_literals;
    testing::TempDir dir;
    struct Case {
        std::string base_url;
        std::string shown;
    };
    for (const Case& c : {Case{"https://dx.example\0.evil"s, "\"https://dx.example\\0.evil\""},
                          Case{"https://dx.example/\r\nX: 1", "\"https://dx.example/\\r\\nX: 1\""},
                          Case{"https://dx.\x7f", "\"https://dx.\\u{7f}\""}}) {
        SCOPED_TRACE(c.shown);
        Config config = minimal();
        config.broker.base_url = c.base_url;
        // This reason stands without the `invalid value for key` prefix, so it also pins the
        // AsItIs wording for this row.
        const std::string refusal = "The base URL " + c.shown + " must not hold control characters";
        auto r = render_config_toml(config);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), refusal);
        auto saved = config.save(dir / "config.toml");
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), CoreError::config("Failed to serialize config: " + refusal));
        EXPECT_FALSE(std::filesystem::exists(dir / "config.toml"));
    }
}

// Plain decimals, shortest round-trip digits, never an exponent.
TEST(ConfigWriter, FloatsArePlainShortestDecimals) {
    // The cases cover each layout branch. 1.5e-7 has digits `15` and point -6, so six zeros follow
    // `0.`; 1e16 has digit `1` and point 17, so sixteen zeros are appended; 123456.789 has nine
    // digits and point 6, so they are split after the sixth.
    const std::pair<double, const char*> cases[] = {
        {1.0, "1.0"},
        {2.0, "2.0"},
        {0.05, "0.05"},
        {-0.25, "-0.25"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e16, "10000000000000000.0"},
        {1.5e-7, "0.00000015"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    // Comparing text rather than values is what tells -0.0 from 0.0 and lets NaN be checked at
    // all.
    for (const auto& [v, text] : cases) EXPECT_EQ(toml_float(v), text);

    // The two sides of MAX_PLAIN_FLOAT_DIGITS: 1e99 needs exactly 100 digits before the point and
    // stays plain, 1e100 needs 101 and keeps its exponent.
    EXPECT_EQ(toml_float(1e99), "1" + std::string(99, '0') + ".0");
    EXPECT_EQ(toml_float(1e100), "1e+100");  // past what readers take as digits
    EXPECT_EQ(toml_float(5e-324), "5e-324");
    // 1.25e-98 is just past the cap on the small side: three digits, 97 zeros after the point and
    // the leading zero make 101, so it goes out with an exponent. The comparison is exact, as
    // shortest round-trip digits must give back the same double.
    for (double v : {1e300, 5e-324, std::numeric_limits<double>::max(), 9007199254740993.0, 0.000123, 1.25e-98}) {
        std::string s = toml_float(v);
        double back = 0;
        std::from_chars(s.data(), s.data() + s.size(), back);
        EXPECT_EQ(back, v) << s;
    }
}

TEST(ConfigWriter, StringsEscapeWhatTomlRequires) {
    // The two bytes of é are above 0x7F and must pass through unescaped. That depends on
    // toml_string looking at them as unsigned char; as negative chars they would count as control
    // characters.
    EXPECT_EQ(toml_string("a\"b\\c\nd\te\x01\x7F"
                          "é"),
              "\"a\\\"b\\\\c\\nd\\te\\u0001\\u007Fé\"");
}

// Whatever the writer produces, the reader gives back the same settings.
TEST(ConfigWriter, SavedTextReadsBackToTheSameSettings) {
    Config c = minimal();
    c.theme = "night \"owl\"";
    // The legacy login is left unset because the writer drops it; with a value there the settings
    // read back could not equal these.
    c.broker = {BrokerType::Ibkr, "https://x/\\path", "h:1", 2147483647, std::nullopt, std::nullopt};
    c.account = {"A\tB", true};
    c.tui = {9223372036854775807ULL, "C:\\logs\\q.log"};
    // Number forms at their extremes: plain digits, exponents of either sign and infinity, beside
    // a key with a quote, one beyond the BMP and empty texts. NaN has no place here, since it is
    // unequal even to itself.
    c.hotkeys = {{"Shift+\"", "limit_buy", 1e16, 5e-324},
                 {"Shift+1", "limit_buy", std::numeric_limits<double>::max(), 1.25e-98},
                 {"Ctrl+\xF0\x9F\x98\x80", "close_half", -0.0, std::numeric_limits<double>::infinity()},
                 {"", "", 0.30000000000000004, std::nullopt}};
    auto text = render_config_toml(c);
    ASSERT_TRUE(text.has_value());
    auto back = parse_config_toml(*text);
    ASSERT_TRUE(back.has_value()) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, c);
}

TEST(ConfigWriter, TextsThatAreNotUtf8AreRefused) {
    Config c = minimal();
    // The byte 0xFF occurs nowhere in valid UTF-8. The writer notes the fault under the qualified
    // key and returns it from finish() in place of the text.
    c.account.id = "\xFF";
    auto r = render_config_toml(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "the text of key `account.id` is not valid UTF-8");
}

// No save writes a file the next load refuses: past the size a load reads
// or with a theme name the reader does not take, the save fails and the file
// on disk stays as it was; at the size cap it is written and loads again.
TEST(ConfigWriter, WhatTheNextLoadWouldRefuseIsNotSaved) {
    testing::TempDir dir;
    const auto file = dir / "config.toml";
    // Builds settings whose rendered text is exactly `bytes` long. The log path is first set to an
    // empty text so that its key and quotes are already counted; each `d` then adds one byte.
    // `bytes` must not be below that first size, or the unsigned subtraction wraps.
    const auto at_size = [](std::size_t bytes) {
        Config c = minimal();
        c.tui.debug_log = "";
        c.tui.debug_log->append(bytes - render_config_toml(c).value().size(), 'd');
        return c;
    };
    struct Case {
        const char* what;
        Config config;
        std::string refusal;  // none: saved and loaded back
    };
    // This text is over the size cap too, but the field's own refusal is recorded first and
    // finish() then skips the whole-text check, so the reason names the theme.
    Config huge_theme = minimal();
    huge_theme.theme = std::string(2 << 20, 't');
    Config long_theme = minimal();
    long_theme.theme = std::string(257, 't');
    Config theme_at_bound = minimal();
    theme_at_bound.theme = std::string(256, 't');
    // An account id has no such length bound here, so the size of the whole text decides: 2097152
    // bytes of id, 523 of the default file and 8 for `id = ""` with its newline make 2097683.
    Config huge_account = minimal();
    huge_account.account.id = std::string(2 << 20, 'a');
    const Case cases[] = {
        {"a theme of 2 MiB", huge_theme,
         "invalid value for key `theme`: a theme name of 2097152 bytes, longer than 256"},
        {"a theme of 257 bytes", long_theme,
         "invalid value for key `theme`: a theme name of 257 bytes, longer than 256"},
        {"a theme of 256 bytes", theme_at_bound, ""},
        {"an account id of 2 MiB", huge_account,
         "the text is 2097683 bytes, larger than the 1048576 bytes a settings file may hold"},
        {"one byte past the size a load reads", at_size(MAX_SETTINGS_FILE_BYTES + 1),
         "the text is 1048577 bytes, larger than the 1048576 bytes a settings file may hold"},
        {"the size a load reads", at_size(MAX_SETTINGS_FILE_BYTES), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a good file, so a refused save has something to leave untouched
        // and the load below must succeed either way.
        ASSERT_TRUE(minimal().save(file).has_value());
        const std::string before = testing::read_file(file);
        auto saved = c.config.save(file);
        auto loaded = load_config(file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
        if (c.refusal.empty()) {
            EXPECT_TRUE(saved.has_value()) << saved.error().display();
            EXPECT_EQ(*loaded, c.config);
        } else {
            EXPECT_EQ(saved.error(), CoreError::config("Failed to serialize config: " + c.refusal));
            EXPECT_EQ(testing::read_file(file), before);
        }
    }
}

// A standard reader other than ours must read the file the same way.
TEST(ConfigWriter, PythonTomllibReadsTheWrittenFile) {
    if (std::system("python3 -c 'import tomllib' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3 tomllib";
    testing::TempDir dir;
    Config c = minimal();
    c.theme = "x\"\\\n\x01";
    // minimal() has six bindings, so this one is at index 6, where the script looks for it.
    c.hotkeys.push_back({"Ctrl+\xF0\x9F\x98\x80", "a", 1e16, 1.5e-7});
    testing::write_file(dir / "config.toml", render_config_toml(c).value());
    std::string cmd =
        "python3 -c 'import tomllib,json,sys; d=tomllib.load(open(sys.argv[1],\"rb\")); "
        "print(json.dumps([d[\"theme\"], d[\"broker\"], d[\"account\"], d[\"tui\"], d[\"hotkeys\"][0], "
        "d[\"hotkeys\"][6]], sort_keys=True))' " +
        (dir / "config.toml").string();
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // An exception in the script ends Python with a non-zero status, so a file tomllib rejects
    // fails here, before the output is compared.
    ASSERT_EQ(::pclose(p), 0);
    // The exponents and the surrogate pair are Python's way of printing JSON; the file itself
    // holds plain digits and the character in UTF-8.
    EXPECT_EQ(out,
              "[\"x\\\"\\\\\\n\\u0001\", {\"base_url\": \"https://dx.example\", \"broker_type\": \"dxtrade\"}, "
              "{\"allow_live\": false}, {\"refresh_ms\": 100}, {\"action\": \"limit_buy\", \"key\": \"Shift+!\", "
              "\"quantity\": 1.0}, {\"action\": \"a\", \"key\": \"Ctrl+\\ud83d\\ude00\", \"price_offset\": 1.5e-07, "
              "\"quantity\": 1e+16}]\n");
}

// The web view switches the process to the user's locale; a comma-decimal
// one must not change a digit of what is written or read.
TEST(ConfigWriter, CommaDecimalLocaleChangesNothing) {
    testing::TempDir dir;
    std::string make = "localedef -i de_DE -f UTF-8 " + (dir / "de_DE.UTF-8").string() + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE";
    // Makes the C library look for locales in the temporary directory, so de_DE need not be
    // installed on the machine.
    testing::ScopedEnv locpath("LOCPATH", dir.path().string());
    // Copied into a string because a later setlocale call may overwrite the buffer it returned.
    std::string before = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    EXPECT_STREQ(probe, "1,5");  // the locale really is in force

    auto text = render_config_toml(minimal());
    auto read = parse_config_toml(
        "[broker]\nbase_url = \"u\"\n[[hotkeys]]\nkey = \"K\"\naction = \"a\"\nquantity = 1.5\n"
        "price_offset = 0.05\n");
    // Restored ahead of the checks: a failing ASSERT returns from the test at once and would leave
    // later tests in the comma locale.
    std::setlocale(LC_ALL, before.c_str());

    EXPECT_EQ(text.value(), DEFAULT_FILE);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->hotkeys.at(0).quantity, 1.5);
    EXPECT_EQ(read->hotkeys.at(0).price_offset, 0.05);
}

}  // namespace
}  // namespace qmx
