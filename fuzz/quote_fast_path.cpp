// The quick reader of plain QUOTE messages against the general reader: where
// the quick one gives a message, the envelope reader and dispatcher must give
// a QUOTE message with exactly the same quotes (down to the sign of a zero).
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/quote_fast_path.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "fuzz_checks.hpp"

namespace {

bool same_number(const std::optional<double>& a, const std::optional<double>& b) {
    if (a.has_value() != b.has_value()) return false;
    if (!a) return true;
    return *a == *b && std::signbit(*a) == std::signbit(*b);
}

bool same_quote(const qmx::PriceQuote& a, const qmx::PriceQuote& b) {
    return a.symbol == b.symbol && same_number(a.bid, b.bid) && same_number(a.ask, b.ask) &&
           same_number(a.last, b.last) && a.timestamp == b.timestamp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qmx;
    std::string_view text = fuzz::as_text(data, size);
    std::optional<wsmsg::Quote> quick = read_plain_quote_message(text);
    if (!quick) return 0;

    auto envelope = read_envelope(text);
    fuzz::require(envelope.has_value(), "the quick reader took a message the envelope reader refuses", text);
    WsMessage general = dispatch_message(std::move(*envelope));
    auto* quote = std::get_if<wsmsg::Quote>(&general);
    fuzz::require(quote != nullptr, "the quick reader took a message the dispatcher does not read as QUOTE", text);
    fuzz::require(quote->quotes.size() == quick->quotes.size(), "the two readers found different quote counts", text);
    for (size_t i = 0; i < quick->quotes.size(); ++i) {
        fuzz::require(same_quote(quick->quotes[i], quote->quotes[i]), "the two readers read a quote differently", text);
    }
    return 0;
}
