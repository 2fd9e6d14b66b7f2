#include "json/checked_json.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "json/json_text.hpp"

namespace qmx {
namespace {

class NoRecords final : public RecordLayout {
public:
    int root_role() const override { return 0; }
    int member_role(int, std::string_view) const override { return 0; }
    int element_role(int, size_t) const override { return 0; }
    bool is_field(int, std::string_view) const override { return false; }
};

// "-0" is read as the model's readers read it: a float zero with its sign,
// while 0, -0.0 and other integers stay what they were.
TEST(CheckedJson, MinusZeroIsAFloatWithItsSign) {
    const NoRecords layout;
    for (const char* text : {"-0", " -0 ", "[-0]", R"({"a":-0})", "[0,-0,-10,-0.0,-0e0]", R"({"a":[-0],"b":-0})"}) {
        auto stream = parse_checked_json(text, layout);
        auto model = parse_json_text(text);
        ASSERT_TRUE(stream.has_value() && model.has_value()) << text;
        EXPECT_EQ(stream->dump(), model->dump()) << text;
    }
    auto v = parse_checked_json("[-0,0]", layout);
    ASSERT_TRUE(v.has_value());
    EXPECT_TRUE((*v)[0].is_number_float());
    EXPECT_TRUE(std::signbit((*v)[0].get<double>()));
    EXPECT_TRUE((*v)[1].is_number_unsigned());
}

}  // namespace
}  // namespace qmx
