// What every fuzz target checks besides the sanitizers: a broken promise
// prints what was broken and aborts, so libFuzzer keeps the input and the
// replay fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qmx::fuzz {

[[noreturn]] inline void violated(std::string_view what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    if (!detail.empty()) {
        constexpr size_t shown = 2000;
        std::fprintf(stderr, "  %.*s%s\n", static_cast<int>(std::min(detail.size(), shown)), detail.data(),
                     detail.size() > shown ? " ..." : "");
    }
    std::abort();
}

inline void require(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) violated(what, detail);
}

// Text the page will parse: one JSON value and nothing else. The JSON
// grammar allows bytes above 0x7F only inside strings, where nlohmann's lexer
// takes nothing but well-formed UTF-8 (no overlong forms, no surrogates), so
// this checks the UTF-8 as well.
inline void require_page_json(std::string_view text, std::string_view what) {
    require(nlohmann::json::accept(text), what, text);
}

// Text the page can take as a JSON string: nlohmann's writer refuses
// anything that is not well-formed UTF-8.
inline bool is_utf8_text(std::string_view text) {
    try {
        (void)nlohmann::json(std::string(text)).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// An error text made from a peer's bytes, whatever their encoding: UTF-8,
// and intact once written into the page's JSON. `input` is what is shown
// when it is not.
inline void require_page_text(std::string_view text, std::string_view what, std::string_view input) {
    require(is_utf8_text(text), what, input);
    std::string page = nlohmann::json(std::string(text)).dump();
    require(nlohmann::json::parse(page).get<std::string>() == text, "a text does not reach the page intact", input);
}

inline std::string_view as_text(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qmx::fuzz
