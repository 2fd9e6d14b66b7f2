/*
 * Checks the wire layer from both ends: how fields become a length-prefixed frame, and how a byte
 * stream becomes payloads, fields and values again. The outgoing tests compare exact bytes, or
 * look for the error that frame() answers. The incoming tests feed hand-built payloads to
 * FrameSplitter and FieldCursor and look at the sticky broken() and ok() flags as well as the
 * values. The last tests cover number texts, escapes and the length bound on broker texts.
 */
#include "ibkr/tws/wire.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "base/number_text.hpp"

namespace qmx::tws {
namespace {

// Numbers and texts as TWS must see them, whatever the locale says.
TEST(TwsWire, WritesFieldsWithTrailingNulAndLengthPrefix) {
    MessageWriter w;
    w.integer(93).integer(8);
    auto frame = w.frame();
    ASSERT_TRUE(frame);
    // The payload is 3 + 2 = 5 bytes, so the prefix holds 5 and the whole frame is 9. The literal
    // is split because \x05 would otherwise take the digits 93 into its escape, and the size is
    // passed because a plain C string would end at the first NUL.
    EXPECT_EQ(*frame, std::string("\x00\x00\x00\x05"
                                  "93\0"
                                  "8\0",
                                  9));
}

TEST(TwsWire, NumbersIgnoreTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once: the next setlocale call may overwrite the text behind this pointer.
    std::string saved = old ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; then the check is still valid
    EXPECT_EQ(plain_number_text(1.5), "1.5");
    EXPECT_EQ(plain_number_text(100), "100");
    EXPECT_EQ(plain_number_text(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(parse_decimal_text("1.5"), 1.5);
    // The locale belongs to the whole process, so it is put back for later tests. The checks above
    // are EXPECT, not ASSERT, so a failure still reaches this line.
    std::setlocale(LC_NUMERIC, saved.c_str());
}

// A NUL or control character would shift every later field of an order.
TEST(TwsWire, RefusesTextWithControlCharacters) {
    for (std::string bad : {std::string("AB\0C", 4), std::string("A\nB"), std::string("A\tB"),
                            std::string("caf\xC3\xA9"), std::string("\x7F")}) {
        MessageWriter w;
        // A valid field follows the bad one, so the refusal has to outlast later writes.
        w.integer(3).text(bad).integer(1);
        auto frame = w.frame();
        ASSERT_FALSE(frame) << bad;
        EXPECT_NE(frame.error().text.find("Invalid symbol in string"), std::string::npos);
    }
    MessageWriter ok;
    ok.text("BRK B ~!@#");
    EXPECT_TRUE(ok.frame());
}

TEST(TwsWire, SplitsFramesAcrossAndWithinReads) {
    std::string bytes = frame_payload(std::string("9\0"
                                                  "1\0"
                                                  "7\0",
                                                  6)) +
                        frame_payload(std::string("53\0"
                                                  "1\0",
                                                  5));
    FrameSplitter one_by_one;
    std::vector<std::string> got;
    for (char ch : bytes) {
        // The view covers only the loop variable, so the splitter has to keep its own copy of the
        // byte between calls.
        one_by_one.feed(std::string_view(&ch, 1));
        while (auto p = one_by_one.next()) got.push_back(*p);
    }
    // ASSERT, because got[1] is read next.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], std::string("53\0"
                                  "1\0",
                                  5));

    FrameSplitter all_at_once;
    all_at_once.feed(bytes);
    EXPECT_TRUE(all_at_once.next());
    EXPECT_TRUE(all_at_once.next());
    EXPECT_FALSE(all_at_once.next());
}

TEST(TwsWire, RefusesZeroAndOversizedLengths) {
    // The second prefix is 0x01000000, one more than MAX_FRAME_LENGTH. For the zero length, next()
    // must answer none and not an empty payload.
    for (std::string prefix : {std::string("\0\0\0\0", 4), std::string("\x01\0\0\0", 4)}) {
        FrameSplitter s;
        s.feed(prefix + "xxxx");
        EXPECT_FALSE(s.next());
        EXPECT_TRUE(s.broken());
    }
}

TEST(TwsWire, ReadsUnsetMarkersAsAbsent) {
    for (std::string unset :
         {"", "2147483647", "9223372036854775807", "1.7976931348623157E308", "1.7976931348623157e+308"}) {
        // Kept in a named string because the cursor holds views into it. For "" the payload is a
        // lone NUL: one empty field that is present, so ok() stays true.
        std::string payload = unset + std::string("\0", 1);
        FieldCursor c(payload);
        EXPECT_FALSE(c.optional_number()) << unset;
        EXPECT_TRUE(c.ok());
    }
    std::string payload("12.5\0\0abc\0", 10);
    FieldCursor c(payload);
    EXPECT_EQ(c.optional_number(), 12.5);
    EXPECT_EQ(c.number(), 0);  // empty plain number
    c.number();
    EXPECT_FALSE(c.ok());  // "abc"
}

TEST(TwsWire, ReadingPastTheEndMarksTheCursor) {
    std::string payload("1\0", 2);
    FieldCursor c(payload);
    EXPECT_EQ(c.integer(), 1);
    EXPECT_TRUE(c.ok());
    EXPECT_EQ(c.raw(), "");
    EXPECT_FALSE(c.ok());
}

// A garbled count in an open order (combo legs, say) must not keep the reader
// thread skipping for hours.
TEST(TwsWire, SkippingFarPastTheEndIsImmediate) {
    std::string payload(
        "5\0"
        "1\0"
        "2\0",
        6);
    FieldCursor c(payload);
    c.skip(1);
    // One field is already skipped and two remain, so the position must jump to the end instead of
    // stepping 2^62 times.
    c.skip(size_t{1} << 62);
    EXPECT_FALSE(c.ok());
    EXPECT_EQ(c.remaining(), 0u);
    EXPECT_EQ(c.raw(), "");
}

TEST(TwsWire, DecimalTextRule) {
    struct Case {
        const char* text;
        std::optional<double> value;
    };
    for (auto [text, value] : std::vector<Case>{{"1.5e3", 1500.0},
                                                {"+2", 2.0},
                                                {"-0.5", -0.5},
                                                {".5", 0.5},
                                                {"5.", 5.0},
                                                {"1E-2", 0.01},
                                                {"", std::nullopt},
                                                {"12 ", std::nullopt},
                                                {" 12", std::nullopt},
                                                {"1e", std::nullopt},
                                                {"abc", std::nullopt},
                                                {"0x10", std::nullopt},
                                                {"1,5", std::nullopt},
                                                {"USD", std::nullopt}}) {
        // The whole text has to be used up: "1e", "12 " and "0x10" all start with a valid number
        // but still give none.
        EXPECT_EQ(parse_decimal_text(text), value) << text;
    }
    EXPECT_TRUE(std::isinf(*parse_decimal_text("-Infinity")));
    // NaN is unequal to itself, so it cannot stand in the table above.
    EXPECT_TRUE(std::isnan(*parse_decimal_text("NaN")));
    // Too large for a double, yet read as infinity and not as a parse failure.
    EXPECT_TRUE(std::isinf(*parse_decimal_text("1e999")));
}

TEST(TwsWire, DecodesUnicodeEscapes) {
    EXPECT_EQ(decode_escaped_text("Soci\\u00e9t\\u00e9 G\\u00e9n\\u00e9rale"), "Société Générale");
    // A surrogate pair joins into one character: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four
    // bytes in UTF-8.
    EXPECT_EQ(decode_escaped_text("\\ud83d\\ude00"), "\xF0\x9F\x98\x80");
    // Two hex digits instead of four: not an escape, so the text stays as it came.
    EXPECT_EQ(decode_escaped_text("a\\u00"), "a\\u00");
    // An escaped NUL becomes U+FFFD, so decoding never puts a NUL into the text.
    EXPECT_EQ(decode_escaped_text("\\u0000x"), "\xEF\xBF\xBDx");
}

std::string times(std::string_view part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

// A broker text keeps at most MAX_BROKER_TEXT_CHARS characters, then "…";
// it is UTF-8 whatever came, and a character is never split.
TEST(TwsWire, BrokerTextsAreBoundedUtf8) {
    const size_t n = MAX_BROKER_TEXT_CHARS;
    // The mark comes on top of the bound: a cut text has 1000 characters plus this one.
    const std::string cut = "\xE2\x80\xA6";
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"short text unchanged", "Order rejected", "Order rejected"},
        {"exactly the bound", times("a", n), times("a", n)},
        {"one past the bound", times("a", n + 1), times("a", n) + cut},
        {"far past the bound", times("a", 10'000'000), times("a", n) + cut},
        {"two-byte characters", times("\xC3\xA9", n + 5), times("\xC3\xA9", n) + cut},
        {"four-byte characters", times("\xF0\x9F\x98\x80", 3 * n), times("\xF0\x9F\x98\x80", n) + cut},
        {"bytes that are not UTF-8", times("\xFF", n + 1), times("\xEF\xBF\xBD", n) + cut},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bounded_text(c.in), c.out);
    }
    EXPECT_EQ(bounded_escaped_text(times("\\u00e9", 5 * n)), times("\xC3\xA9", n) + cut);
    // 12,000 bytes of escapes decode to exactly 1000 characters, so nothing is cut: the bound
    // counts decoded characters, not input bytes or escapes.
    EXPECT_EQ(bounded_escaped_text(times("\\ud83d\\ude00", n)), times("\xF0\x9F\x98\x80", n));
    EXPECT_EQ(bounded_escaped_text("caf\\u00e9"), "caf\xC3\xA9");
}

}  // namespace
}  // namespace qmx::tws
