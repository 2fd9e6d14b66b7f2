#include "testing/fake_dxtrade/atmosphere_frames.hpp"

namespace qmx::fake {

namespace {

// Atmosphere counts UTF-16 code units, as JavaScript's String length does:
// one per character, two for a character past U+FFFF.
size_t utf16_units(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        n += (c & 0xC0) != 0x80;
        n += c >= 0xF0;
    }
    return n;
}

}  // namespace

std::string tracking_frame(std::string_view tracking_id) {
    std::string rest = std::string(tracking_id) + "|0|X|";
    return std::to_string(utf16_units(rest)) + "|" + rest;
}

std::string message_frame(std::string_view message) {
    return std::to_string(utf16_units(message)) + "|" + std::string(message);
}

std::string envelope(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body) {
    nlohmann::json e = {{"type", type}, {"accountId", account_id}, {"body", body}};
    return e.dump();
}

std::string envelope_frame(std::string_view type, const nlohmann::json& account_id, const nlohmann::json& body) {
    return message_frame(envelope(type, account_id, body));
}

}  // namespace qmx::fake
