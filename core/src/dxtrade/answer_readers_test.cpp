#include "dxtrade/answer_readers.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/utf8.hpp"
#include "dxtrade/log_text.hpp"

namespace qmx {
namespace {

// The JSON library's message quotes the bytes it stopped at, which may end
// inside a character; what reaches the page must still be UTF-8.
TEST(AnswerReaders, UnreadableAnswerGivesUtf8ErrorText) {
    const std::string answers[] = {
        "{\xCE\xAB}",               // stops at the first byte of a two-byte character
        "{\"root\":\xE2\x82\xAC}",  // three bytes
        "[\xF0\x9F\x98\x80]",       // four bytes
    };
    for (const std::string& answer : answers) {
        auto search = read_search_answer(answer);
        ASSERT_FALSE(search.has_value()) << answer;
        EXPECT_TRUE(is_valid_utf8(search.error().display())) << search.error().display();
        auto instrument = read_instrument_answer(answer);
        ASSERT_FALSE(instrument.has_value()) << answer;
        EXPECT_TRUE(is_valid_utf8(instrument.error().display())) << instrument.error().display();
        auto login = read_login_answer(answer);
        ASSERT_FALSE(login.has_value()) << answer;
        EXPECT_TRUE(is_valid_utf8(login.error().display())) << login.error().display();
    }
}

// A refused login quotes the whole answer as the JSON library prints it with
// two-blank indentation, keys in order; only a long print is cut, and the
// print stops there, however much indentation a deep answer would take.
TEST(AnswerReaders, RefusedLoginQuotesTheAnswerPrintedIndented) {
    const std::string shapes[] = {
        R"({"loginInfoTO":{"successful":false}})",
        R"({"loginInfoTO":{"successful":"true"}})",
        R"({"z":1,"a":[1,2.5,null,true],"m":{},"e":[],"s":"caf\u00e9 \"q\"\n"})",
        R"([{"loginInfoTO":{"successful":true}}])",
        R"("successful")",
    };
    for (const std::string& answer : shapes) {
        auto login = read_login_answer(answer);
        ASSERT_FALSE(login.has_value()) << answer;
        EXPECT_EQ(login.error(), CoreError::login("Login failed: " + nlohmann::json::parse(answer).dump(2)));
    }
    EXPECT_EQ(read_login_answer(shapes[0]).error().text,
              "Login failed: {\n  \"loginInfoTO\": {\n    \"successful\": false\n  }\n}");

    auto nested = [](size_t depth, std::string inside) {
        return std::string(depth, '[') + inside + std::string(depth, ']');
    };
    std::string zeros = "0";
    for (int i = 0; i < 200'000; ++i) zeros += ",0";
    struct Long {
        std::string answer;
        std::string printed;  // a print that starts the same way
    };
    for (const Long& c : {Long{R"({"loginInfoTO":{"successful":false},"pad":")" + std::string(100'000, 'x') + R"("})",
                               R"({"loginInfoTO":{"successful":false},"pad":")" + std::string(300, 'x') + R"("})"},
                          Long{nested(120, zeros), nested(20, "0")}}) {
        auto login = read_login_answer(c.answer);
        ASSERT_FALSE(login.has_value());
        EXPECT_EQ(login.error().text,
                  "Login failed: " + nlohmann::json::parse(c.printed).dump(2).substr(0, QUOTED_ANSWER_CHARS) + "...");
    }
}

}  // namespace
}  // namespace qmx
