#include "shell/bridge_script.hpp"

#include <gtest/gtest.h>

namespace qmx::gui {
namespace {

// A script string reaches the commands whole or is marked incomplete, a
// lone surrogate shown as U+FFFD; escapes that are no surrogate stay as they were.
TEST(BridgeScript, ScriptTextsConvertWholeOrAreMarked) {
    const std::string bad = "\xEF\xBF\xBD";
    struct Case {
        const char* json;
        std::string text;
        bool complete;
    };
    const Case cases[] = {
        {R"("get_state")", "get_state", true},
        {R"("get_state\ud800")", "get_state" + bad, false},
        {R"("a\udc00b")", "a" + bad + "b", false},
        {R"("\ud800\ud83d\ude00")", bad + "\xF0\x9F\x98\x80", false},
        {R"("\ud83d\ude00 \u00e9")", "\xF0\x9F\x98\x80 \xC3\xA9", true},
        {R"("\\ud800")", "\\ud800", true},
        {R"("\\\ud800")", "\\" + bad, false},
        {"not json", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        ScriptText got = script_text_from_json(c.json);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.complete, c.complete);
    }
}

}  // namespace
}  // namespace qmx::gui
