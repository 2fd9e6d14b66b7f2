// Reading a command's arguments from the page's JSON object, in the order the
// command lists them. The first failing argument wins and later reads answer
// defaults, so a command reads everything and then checks failed() once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qmx::gui {

class ArgReader {
public:
    ArgReader(std::string_view command, std::string_view args_json);

    std::string text(std::string_view key);
    double number(std::string_view key);
    std::optional<double> optional_number(std::string_view key);
    std::vector<std::string> text_list(std::string_view key);
    std::int64_t integer(std::string_view key);
    // The raw value of a required key, for decoders that give their own reasons.
    const nlohmann::json* value(std::string_view key);
    // Records a reason found by such a decoder.
    void reject(std::string_view key, std::string_view reason);

    bool failed() const { return error_.has_value(); }
    // "invalid args `{}` for command `{}`: {}"
    const std::string& error() const { return *error_; }

private:
    const nlohmann::json* require(std::string_view key);

    std::string command_;
    nlohmann::json args_;
    std::optional<std::string> parse_error_;
    std::optional<std::string> error_;
};

}  // namespace qmx::gui
