#include "dxtrade/request_id.hpp"

#include <array>
#include <cstdint>
#include <random>

namespace qmx {

namespace {

std::array<uint8_t, 16> random_uuid_bytes() {
    thread_local std::random_device source;  // the system's random source
    std::array<uint8_t, 16> b{};
    for (size_t i = 0; i < b.size(); i += 4) {
        uint32_t r = source();
        for (size_t k = 0; k < 4; ++k) b[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    return b;
}

std::string uuid_text(const std::array<uint8_t, 16>& b) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(HEX[b[i] >> 4]);
        out.push_back(HEX[b[i] & 0xF]);
    }
    return out;
}

}  // namespace

std::string random_uuid() { return uuid_text(random_uuid_bytes()); }

std::string RequestIds::next(std::string_view tail) {
    unsigned __int128 value = 0;
    for (uint8_t byte : random_uuid_bytes()) value = (value << 8) | byte;  // big-endian
    uint64_t n = 0;
    {
        std::lock_guard lock(mutex_);
        uint64_t span = low_ * 9;
        if (taken_in_decade_ == span) {
            low_ *= 10;
            span *= 10;
            taken_in_decade_ = 0;
        }
        n = low_ + static_cast<uint64_t>(value % span);
        // A number already taken gives way to the next free one: a bounded
        // walk where drawing again could go on and on in a full decade.
        while (used_.contains(n)) n = n + 1 == low_ + span ? low_ : n + 1;
        used_.insert(n);
        ++taken_in_decade_;
    }
    return "gwt-uid-" + std::to_string(n) + "-" + std::string(tail);
}

}  // namespace qmx
