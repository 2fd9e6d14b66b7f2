#include "dxtrade/answer_readers.hpp"

#include <gtest/gtest.h>

#include "model/utf8.hpp"

namespace qmx {
namespace {

// The JSON library's message quotes the bytes it stopped at, which may end
// inside a character; what reaches the page must still be UTF-8.
TEST(AnswerReaders, UnreadableAnswerGivesUtf8ErrorText) {
    const std::string answers[] = {
        "{\xCE\xAB}",                          // stops at the first byte of a two-byte character
        "{\"root\":\xE2\x82\xAC}",             // three bytes
        "[\xF0\x9F\x98\x80]",                  // four bytes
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

}  // namespace
}  // namespace qmx
