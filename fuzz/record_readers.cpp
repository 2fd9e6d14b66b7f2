// The trading records read from broker JSON. The first byte picks a reader,
// the rest is the JSON text; whatever a reader accepts is put into an account
// state and encoded for the page, which must be valid JSON and UTF-8.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/epoch_time.hpp"
#include "fuzz_checks.hpp"
#include "json/json_text.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"
#include "model/record_readers.hpp"

namespace {

using namespace qmx;

void require_page(const AppState& state) {
    fuzz::require_page_json(serialize_app_state(state), "the page form of a record read is not valid JSON and UTF-8");
}

// Readers 0 to 2 take the raw text and return early; from 3 up the text is parsed as JSON first. A
// refusal is no violation: only accepted values have to encode.
void read_with(uint8_t reader, std::string_view text) {
    AppState state;
    if (reader == 0) {
        if (auto i = deserialize_instrument_text(text)) {
            state.instruments.push_back(std::move(*i));
            require_page(state);
        }
        return;
    }
    if (reader == 1) {
        // Two levels to check: the outer says whether the reader accepted the text, the inner
        // whether it gave a string at all.
        if (auto s = opt_string_from_any_text(text); s && *s) {
            state.status = std::move(**s);
            require_page(state);
        }
        return;
    }
    if (reader == 2) {
        int64_t ms = 0;
        // Copies at most eight bytes, so a longer text is cut and a shorter one leaves the
        // remaining bytes of ms zero. Any bit pattern may result, negative times included.
        std::memcpy(&ms, text.data(), std::min(text.size(), sizeof ms));
        std::string when = format_epoch_millis(ms);
        // The quotes are added without escaping, so a quote, backslash or control character in the
        // time breaks the check.
        fuzz::require_page_json("\"" + when + "\"", "a formatted time is not plain text");
        return;
    }
    auto json = parse_json_text(text);
    if (!json) return;
    switch (reader) {
        case 3:
            if (auto o = deserialize_order(*json)) state.orders.push_back(std::move(*o));
            break;
        case 4:
            if (auto o = deserialize_orders(*json)) state.orders = std::move(*o);
            break;
        // The result is dropped: this case exercises only the reading, and the page check below
        // sees an untouched state.
        case 5: (void)deserialize_order_leg(*json); break;
        case 6:
            if (auto p = deserialize_position(*json)) state.positions.push_back(std::move(*p));
            break;
        case 7:
            if (auto p = deserialize_positions(*json)) state.positions = std::move(*p);
            break;
        case 8:
            if (auto i = deserialize_instrument(*json)) state.instruments.push_back(std::move(*i));
            // Runs on the same JSON as the line above; if it accepts, its list replaces whatever
            // that line pushed.
            if (auto i = deserialize_instruments(*json)) state.instruments = std::move(*i);
            break;
        case 9:
            if (auto m = deserialize_account_metrics(*json)) state.metrics = std::move(*m);
            (void)deserialize_position_key(*json);
            break;
        default:
            if (auto s = opt_string_from_any(*json)) state.status = std::move(*s);
            (void)opt_float_from_any(*json);
            break;
    }
    require_page(state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Without this, data[0] would be read past the end and size - 1 would wrap around.
    if (size == 0) return 0;
    // Gives 0 to 12, and 10 to 12 share the default case: byte 24 gives 24 % 13 = 11.
    read_with(data[0] % 13, qmx::fuzz::as_text(data + 1, size - 1));
    return 0;
}
