// config.toml read and written back: whatever the reader accepts, the writer
// must write (unless the text grew past what a load takes), and reading that
// again must give the same settings (less the old-style login, which is never
// written) and the same text once more.
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/config_toml.hpp"
#include "fuzz_checks.hpp"

namespace {

// Numbers compare as written: nan equals nan, and -0 is not 0.
bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    if (std::isnan(*a) || std::isnan(*b)) return std::isnan(*a) && std::isnan(*b);
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

bool same_settings(qmx::Config a, qmx::Config b) {
    if (a.hotkeys.size() != b.hotkeys.size()) return false;
    for (size_t i = 0; i < a.hotkeys.size(); ++i) {
        auto& x = a.hotkeys[i];
        auto& y = b.hotkeys[i];
        if (!same_number(x.quantity, y.quantity) || !same_number(x.price_offset, y.price_offset)) return false;
        x.quantity = y.quantity = std::nullopt;
        x.price_offset = y.price_offset = std::nullopt;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qmx;
    auto read = parse_config_toml(fuzz::as_text(data, size));
    if (!read) return 0;
    Config expected = *read;
    expected.broker.username.reset();
    expected.broker.password.reset();

    auto written = render_config_toml(*read);
    // Escapes and plain decimals can make the written text longer than the
    // one read; past the size a load takes, the writer refuses it instead.
    if (!written && written.error().ends_with(" bytes a settings file may hold")) return 0;
    fuzz::require(written.has_value(), "accepted settings cannot be written", written ? "" : written.error());
    auto reread = parse_config_toml(*written);
    fuzz::require(reread.has_value(), "written settings cannot be read back", reread ? *written : reread.error());
    fuzz::require(same_settings(*reread, expected), "settings read back differ from those written", *written);
    auto rewritten = render_config_toml(*reread);
    fuzz::require(rewritten && *rewritten == *written, "settings written twice give two texts", *written);
    return 0;
}
