#include "dxtrade/ws/frame_splitter.hpp"

#include <gtest/gtest.h>

#include "dxtrade/ws/stream_debug.hpp"
#include "dxtrade/ws/ws_test_support.hpp"

namespace qmx {
namespace {

using test::LogCapture;
using test::unhandled_type;

// "<length>|<message>" with the length in UTF-16 code units.
std::string framed(const std::string& message) {
    size_t units = 0;
    for (unsigned char c : message) {
        if ((c & 0xC0) != 0x80) ++units;  // one per character...
        if (c >= 0xF0) ++units;           // ...and a second for a surrogate pair
    }
    return std::to_string(units) + "|" + message;
}

std::string msg(const std::string& type) { return R"({"type":")" + type + R"("})"; }

std::vector<std::string> types_of(const ParsedFrame& f) {
    std::vector<std::string> out;
    for (const auto& m : f.messages) out.push_back(unhandled_type(m));
    return out;
}

using Types = std::vector<std::string>;

// The length prefixes decide where one message ends; regression tests for
// messages the bar-only reading lost.
TEST(FrameSplitter, TwoMessagesInOneFrameBothArrive) {
    FrameSplitter s;
    auto f = s.parse_frame(framed(msg("A")) + framed(msg("B")) + framed(msg("C")));
    EXPECT_EQ(types_of(f), (Types{"A", "B", "C"}));
    EXPECT_FALSE(f.tracking_id);
    EXPECT_FALSE(s.has_pending());
}

TEST(FrameSplitter, BarInsideAStringKeepsTheMessage) {
    FrameSplitter s;
    auto f = s.parse_frame(framed(R"({"type":"A","body":"x|y||z"})") + framed(msg("B")));
    ASSERT_EQ(types_of(f), (Types{"A", "B"}));
    EXPECT_EQ(std::get<wsmsg::Unhandled>(f.messages[0]).body, "x|y||z");
}

TEST(FrameSplitter, MessageSplitOverTwoFrames) {
    FrameSplitter s;
    std::string whole = framed(R"({"type":"A","body":"a|b"})") + framed(msg("B"));
    size_t cut = whole.find("a|") + 1;  // inside the string, before its bar
    auto f1 = s.parse_frame(whole.substr(0, cut));
    EXPECT_TRUE(f1.messages.empty());
    EXPECT_TRUE(s.has_pending());
    auto f2 = s.parse_frame(whole.substr(cut));
    EXPECT_EQ(types_of(f2), (Types{"A", "B"}));
    EXPECT_EQ(std::get<wsmsg::Unhandled>(f2.messages[0]).body, "a|b");
    EXPECT_FALSE(s.has_pending());
}

TEST(FrameSplitter, MessageSplitOverThreeFrames) {
    FrameSplitter s;
    std::string body(300, 'q');
    std::string whole = framed(msg("A")) + framed(R"({"type":"LONG","body":")" + body + R"("})");
    std::vector<std::string> frames{whole.substr(0, 40), whole.substr(40, 200), whole.substr(240)};
    EXPECT_EQ(types_of(s.parse_frame(frames[0])), (Types{"A"}));
    EXPECT_TRUE(s.parse_frame(frames[1]).messages.empty());
    auto f3 = s.parse_frame(frames[2] + framed(msg("AFTER")));
    EXPECT_EQ(types_of(f3), (Types{"LONG", "AFTER"}));
    EXPECT_EQ(std::get<wsmsg::Unhandled>(f3.messages[0]).body, body);
}

// The length counts UTF-16 code units: é is two bytes but one unit, the
// emoji four bytes but two units (a surrogate pair).
TEST(FrameSplitter, LengthCountsUtf16Units) {
    const std::string m = "{\"type\":\"A\",\"body\":\"\xC3\xA9\xF0\x9F\x98\x80\"}";  // é😀
    ASSERT_EQ(m.size(), 28u);                                                        // bytes
    FrameSplitter s;
    auto f = s.parse_frame("25|" + m + "13|" + msg("B"));
    ASSERT_EQ(types_of(f), (Types{"A", "B"}));
    EXPECT_EQ(std::get<wsmsg::Unhandled>(f.messages[0]).body, "\xC3\xA9\xF0\x9F\x98\x80");

    // Split right after the emoji.
    FrameSplitter t;
    std::string whole = "25|" + m + framed("{\"type\":\"C\",\"body\":\"\xC3\xA9\"}");
    size_t after_emoji = whole.find("\"}");
    EXPECT_TRUE(t.parse_frame(whole.substr(0, after_emoji)).messages.empty());
    EXPECT_EQ(types_of(t.parse_frame(whole.substr(after_emoji))), (Types{"A", "C"}));
}

TEST(FrameSplitter, ALengthThatSplitsASurrogatePairIsNoLength) {
    FrameSplitter s;
    // 21 units end in the middle of the emoji's pair: the part is read as bar-cut text.
    auto f = s.parse_frame("21|{\"type\":\"A\",\"body\":\"\xF0\x9F\x98\x80\"}");
    EXPECT_EQ(types_of(f), (Types{"A"}));
    EXPECT_FALSE(s.has_pending());
}

// Wherever the old bar-only reading delivered a message, so does the splitter.
TEST(FrameSplitter, WrongLengthsLoseNothingTheBarsWouldGive) {
    FrameSplitter s;
    // Declared too long, but the rest of the frame is a whole message.
    EXPECT_EQ(types_of(s.parse_frame("999|" + msg("A"))), (Types{"A"}));
    EXPECT_FALSE(s.has_pending());
    // Declared too short.
    EXPECT_EQ(types_of(s.parse_frame("5|" + msg("B"))), (Types{"B"}));

    // A fragment waits, and the next frame stands on its own: both of its
    // messages arrive.
    EXPECT_TRUE(s.parse_frame("500|{\"type\":\"LOST\",\"body\":\"abc").messages.empty());
    EXPECT_TRUE(s.has_pending());
    EXPECT_EQ(types_of(s.parse_frame(framed(msg("C")) + framed(msg("D")))), (Types{"C", "D"}));
    // A whole frame may come between the pieces of a split message: the fragment waits on.
    EXPECT_TRUE(s.has_pending());

    // The declared length ends inside the next frame, but not on a message.
    EXPECT_TRUE(s.parse_frame("30|{\"type\":\"X\",\"body\":\"").messages.empty());
    auto f = s.parse_frame("abc\"}|" + msg("E"));
    EXPECT_EQ(types_of(f), (Types{"E"}));
    EXPECT_FALSE(s.has_pending());
}

TEST(FrameSplitter, FragmentsThatTurnOutWrongAreReadAgainFrameByFrame) {
    FrameSplitter s;
    // The first fragment claims 45 units and takes in the whole second frame,
    // which is really the start of a fresh split message.
    EXPECT_TRUE(s.parse_frame("45|{\"type\":\"OLD\",").messages.empty());
    std::string fresh = framed(R"({"type":"NEW","body":"0123456789012345678901234567890123456789"})");
    EXPECT_TRUE(s.parse_frame(fresh.substr(0, 30)).messages.empty());
    EXPECT_TRUE(s.has_pending());
    // The old one completes with garbage; the new one is found again.
    EXPECT_EQ(types_of(s.parse_frame(fresh.substr(30))), (Types{"NEW"}));
    EXPECT_FALSE(s.has_pending());
}

// Where the server cuts a message: right behind its length, or with whole
// frames (keep-alives, other messages) between its pieces. Each case is a
// run of frames and the messages each frame gives.
TEST(FrameSplitter, EveryWayOfSplittingAMessageDeliversIt) {
    const std::string a = R"({"type":"A","body":"0123456789"})";
    const std::string quote = R"({"type":"QUOTE","body":[{"symbol":"AAPL","bid":187.1,"ask":187.3}]})";
    const std::string units_a = std::to_string(a.size());
    struct Case {
        std::string name;
        std::vector<std::string> frames;
        std::vector<Types> delivered;
    };
    const std::vector<Case> cases{
        {"a length alone", {units_a + "|", a.substr(0, a.size() - 1), "}"}, {{}, {}, {"A"}}},
        {"a length alone, then the whole message", {units_a + "|", a + framed(msg("B"))}, {{}, {"A", "B"}}},
        {"a length alone behind a message", {framed(msg("B")) + units_a + "|", a}, {{"B"}, {"A"}}},
        {"a quote's length alone",
         {std::to_string(quote.size()) + "|", quote.substr(0, 20), quote.substr(20)},
         {{}, {}, {"<kind 6>"}}},
        {"a keep-alive between the pieces",
         {framed(a).substr(0, 12), framed(msg("PING")), framed(a).substr(12)},
         {{}, {"PING"}, {"A"}}},
        {"two messages between the pieces",
         {framed(a).substr(0, 20), framed(msg("P")) + framed(msg("Q")), framed(a).substr(20) + framed(msg("C"))},
         {{}, {"P", "Q"}, {"A", "C"}}},
        {"a keep-alive after a length alone",
         {units_a + "|", framed(msg("PING")), a.substr(0, 5), a.substr(5)},
         {{}, {"PING"}, {}, {"A"}}},
        {"a keep-alive that the length would end inside",
         {framed(a).substr(0, framed(a).size() - 2), framed(msg("PING")), framed(a).substr(framed(a).size() - 2)},
         {{}, {"PING"}, {"A"}}},
    };
    for (const auto& c : cases) {
        FrameSplitter s;
        ASSERT_EQ(c.frames.size(), c.delivered.size()) << c.name;
        for (size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(types_of(s.parse_frame(c.frames[i])), c.delivered[i]) << c.name << ", frame " << i;
        }
        EXPECT_FALSE(s.has_pending()) << c.name;
    }
}

// What a splitter keeps, held here: every byte it reads back is counted.
class CountedKeeping : public KeptText {
public:
    explicit CountedKeeping(size_t& read_back) : read_back_(read_back) {}
    void keep(std::string_view text) override { texts_.emplace_back(text); }
    size_t count() const override { return texts_.size(); }
    std::string_view read(size_t i) override {
        read_back_ += texts_[i].size();
        return texts_[i];
    }
    void clear() override { texts_.clear(); }

private:
    size_t& read_back_;
    std::vector<std::string> texts_;
};

// Frames that each declare a huge message: every new one used to restart
// the reading of all the kept ones, so the work grew with the square of
// their number. Each frame is read back a bounded number of times.
TEST(FrameSplitter, WorkStaysLinearInTheText) {
    const std::string held = "60000000|{";
    struct Case {
        std::string last;
        Types delivered;
        bool waits_on;  // a whole framed message leaves the kept fragment waiting
    };
    for (const Case& c : {Case{R"({"type":"PING"})", {"PING"}, false}, Case{framed(msg("A")), {"A"}, true}}) {
        size_t read_back = 0;
        FrameSplitter s({}, std::make_unique<CountedKeeping>(read_back));
        size_t given = 0;
        for (int i = 0; i < 4095; ++i) {
            given += held.size();
            EXPECT_TRUE(s.parse_frame(held).messages.empty());
        }
        given += c.last.size();
        EXPECT_EQ(types_of(s.parse_frame(c.last)), c.delivered) << c.last;
        EXPECT_EQ(s.has_pending(), c.waits_on) << c.last;
        EXPECT_LE(read_back, 2 * given) << "read back " << read_back << " bytes of " << given << ", then " << c.last;
    }
}

TEST(FrameSplitter, PendingLimitsAreHonoured) {
    FrameSplitter s(FrameSplitterLimits{100, 2});
    // Longer than allowed: the number is taken for a stray one.
    EXPECT_TRUE(s.parse_frame("101|{\"type\":\"A\"").messages.empty());
    EXPECT_FALSE(s.has_pending());
    EXPECT_TRUE(s.parse_frame("100|{\"type\":\"A\",\"body\":\"").messages.empty());
    EXPECT_TRUE(s.parse_frame("aaaa").messages.empty());
    EXPECT_TRUE(s.has_pending());
    EXPECT_TRUE(s.parse_frame("bbbb").messages.empty());  // third frame: given up
    EXPECT_FALSE(s.has_pending());
}

// The text that carries no length keeps the bar rules.
TEST(FrameSplitter, TrackingIdAndHandshake) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    FrameSplitter s;
    const std::string id = "0c5ac8a1-4bd2-4d1b-9d0E-1f2e3a4b5c6d";
    auto f = s.parse_frame("36|" + id + "|0|X|" + framed(msg("A")));
    EXPECT_EQ(f.tracking_id, id);
    EXPECT_EQ(types_of(f), (Types{"A"}));
    // The same, with the length covering the whole handshake.
    auto g = s.parse_frame(std::to_string(id.size() + 5) + "|" + id + "|0|X|");
    EXPECT_EQ(g.tracking_id, id);
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "[ws] Non-JSON frame part (1 chars): X");
    EXPECT_EQ(lines[1], "[ws] Got message type=A accountId=null");
    EXPECT_EQ(lines[2], "[ws] Non-JSON frame part (1 chars): X");
}

TEST(FrameSplitter, OnlyTheFirstTrackingIdOfAFrame) {
    ForcedDebug debug(stream_debug_switch(), true);
    LogCapture log;
    FrameSplitter s;
    const std::string a = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
    const std::string b = "11111111-2222-3333-4444-55555555555f";
    const std::string digits(36, '7');
    auto f = s.parse_frame(digits + "|" + a + "|" + b);
    EXPECT_EQ(f.tracking_id, a);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[ws] Non-JSON frame part (36 chars): " + b});
    EXPECT_EQ(s.parse_frame(digits).tracking_id, std::nullopt);
}

TEST(FrameSplitter, PartsThatAreNotMessages) {
    struct Case {
        std::string frame;
        std::vector<std::string> lines;
    };
    const std::string long_text(250, 'z');
    const std::string long_object = std::string("{").append(400, ' ');
    const std::string accented = "\xC3\xA9" + std::string(249, 'e');
    const std::vector<Case> cases{
        {"12|34|", {}},
        {"|||", {}},
        {"X", {"[ws] Non-JSON frame part (1 chars): X"}},
        {"60000|X|", {"[ws] Non-JSON frame part (1 chars): X"}},
        {"[1,2", {"[ws] Non-JSON frame part (4 chars): [1,2"}},
        {"[]", {"[ws] Non-JSON frame part (2 chars): []"}},
        {long_text, {"[ws] Non-JSON frame part (250 chars): " + long_text.substr(0, 200)}},
        {accented, {"[ws] Non-JSON frame part (250 chars): " + accented.substr(0, 201)}},
    };
    ForcedDebug debug(stream_debug_switch(), true);
    for (const auto& c : cases) {
        LogCapture log;
        FrameSplitter s;
        auto f = s.parse_frame(c.frame);
        EXPECT_TRUE(f.messages.empty()) << c.frame;
        EXPECT_EQ(log.lines(), c.lines) << c.frame;
        EXPECT_FALSE(s.has_pending()) << c.frame;
    }
}

TEST(FrameSplitter, EnvelopeFailureLines) {
    ForcedDebug debug(stream_debug_switch(), true);
    FrameSplitter s;
    {
        LogCapture log;
        EXPECT_TRUE(s.parse_frame(R"(13|{"accountId":1})").messages.empty());
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(
            lines[0].starts_with("[ws] Failed to parse envelope: missing field `type` | raw: {\"accountId\":1}"))
            << lines[0];
    }
    {
        LogCapture log;
        std::string big = "{\"x\":\"" + std::string(500, 'y');
        s.parse_frame(big);
        auto lines = log.lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].ends_with(" | raw: " + big.substr(0, 300))) << lines[0];
    }
}

TEST(FrameSplitter, QuietWithoutDebug) {
    ForcedDebug debug(stream_debug_switch(), false);
    LogCapture log;
    FrameSplitter s;
    s.parse_frame("X|{oops|" + framed(msg("A")));
    EXPECT_TRUE(log.lines().empty());
}

TEST(FrameSplitter, MessagesAreDispatched) {
    FrameSplitter s;
    auto f = s.parse_frame(framed(R"({"type":"ACCOUNT_SWITCHED","accountId":7,"body":{"accountId":"A7"}})"));
    ASSERT_EQ(f.messages.size(), 1u);
    EXPECT_EQ(std::get<wsmsg::AccountSwitched>(f.messages[0]).account_id, "A7");
}

}  // namespace
}  // namespace qmx
