/*
 * Reads a command's JSON arguments one key at a time and keeps the first thing that went wrong.
 * After a failure the readers return empty values or zero, so a command can read all its arguments
 * in a row and must then check failed() once before using them.
 */
#include "commands/args.hpp"

#include <limits>

#include "base/utf8.hpp"
#include "json/read_errors.hpp"

namespace qmx::gui {

namespace {

std::string mismatch(const nlohmann::json& v, std::string_view expected) { return invalid_type(v, expected).text; }

}  // namespace

ArgReader::ArgReader(std::string_view command, std::string_view args_json) : command_(command) {
    try {
        // No arguments at all count as an empty object, so a missing key is reported as such and
        // not as bad JSON.
        args_ = nlohmann::json::parse(args_json.empty() ? std::string_view("{}") : args_json);
        if (!args_.is_object()) parse_error_ = mismatch(args_, "a map of arguments");
    } catch (const nlohmann::json::exception& e) {
        // The reason quotes the bytes last read, which need not be UTF-8.
        parse_error_ = sanitize_utf8(e.what());
    }
}

void ArgReader::reject(std::string_view key, std::string_view reason) {
    // The first error stays; later ones would only follow from it.
    if (error_) return;
    error_ = "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason);
}

const nlohmann::json* ArgReader::require(std::string_view key) {
    if (error_) return nullptr;
    // A parse failure is held back until a key is asked for, since the message has to name one.
    if (parse_error_) {
        reject(key, *parse_error_);
        return nullptr;
    }
    auto it = args_.find(key);
    if (it == args_.end()) {
        reject(key, "command " + command_ + " missing required key " + std::string(key));
        return nullptr;
    }
    // Points into args_, so it is valid only as long as the reader.
    return &*it;
}

const nlohmann::json* ArgReader::value(std::string_view key) { return require(key); }

std::string ArgReader::text(std::string_view key) {
    const auto* v = require(key);
    if (!v) return {};
    if (!v->is_string()) {
        reject(key, mismatch(*v, expected::TEXT));
        return {};
    }
    return v->get<std::string>();
}

double ArgReader::number(std::string_view key) {
    const auto* v = require(key);
    if (!v) return 0;
    // Whole numbers pass too: 5 is read as 5.0.
    if (!v->is_number()) {
        reject(key, mismatch(*v, expected::FLOAT));
        return 0;
    }
    return v->get<double>();
}

std::optional<double> ArgReader::optional_number(std::string_view key) {
    if (error_) return std::nullopt;
    if (parse_error_) {
        reject(key, *parse_error_);
        return std::nullopt;
    }
    auto it = args_.find(key);
    // A missing key and an explicit null mean the same and are no error.
    if (it == args_.end() || it->is_null()) return std::nullopt;
    if (!it->is_number()) {
        reject(key, mismatch(*it, std::string(expected::FLOAT) + " or null"));
        return std::nullopt;
    }
    return it->get<double>();
}

std::vector<std::string> ArgReader::text_list(std::string_view key) {
    const auto* v = require(key);
    if (!v) return {};
    if (!v->is_array()) {
        reject(key, mismatch(*v, "a sequence of strings"));
        return {};
    }
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& item : *v) {
        // One wrong item rejects the whole list; no partial list is returned.
        if (!item.is_string()) {
            reject(key, mismatch(item, expected::TEXT));
            return {};
        }
        out.push_back(item.get<std::string>());
    }
    return out;
}

std::int64_t ArgReader::integer(std::string_view key) {
    const auto* v = require(key);
    if (!v) return 0;
    // The parser stores non-negative whole numbers as unsigned, so -5 is taken here and 5 below.
    if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        // 9223372036854775807 still fits; one more is refused as a bad value instead of wrapping
        // to a negative number.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        reject(key, invalid_value(*v, expected::INT64).text);
        return 0;
    }
    // Fractions land here, and so does 5.0, which JSON parsing keeps as a float.
    reject(key, mismatch(*v, expected::INT64));
    return 0;
}

}  // namespace qmx::gui
