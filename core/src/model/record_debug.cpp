#include "model/record_debug.hpp"

#include <type_traits>

#include "base/utf8.hpp"
#include "json/json_writer.hpp"
#include "model/record_fields.hpp"

namespace qmx {

namespace {

// The generic forms find a value's debug form by the value's namespace, and
// nlohmann's is not ours, so the records' JSON fields are wrapped.
struct JsonField {
    const std::optional<nlohmann::json>& value;
};

void debug_value(std::string& out, const JsonField& f) {
    debug_optional(out, f.value, [](std::string& o, const nlohmann::json& v) { append_compact_json(o, v); });
}

// A record with a field table shows its fields in table order, by their
// member names.
template <class R>
void debug_record(std::string& out, const R& record) {
    DebugStruct form(out, RecordFields<R>::name);
    for_each_field<R>([&](const auto& f) {
        const auto& value = f.of(record);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::optional<nlohmann::json>>)
            form.field(f.name, JsonField{value});
        else
            form.field(f.name, value);
    });
    form.finish();
}

}  // namespace

void debug_value(std::string& out, const nlohmann::json& v) { append_compact_json(out, v); }

void debug_value(std::string& out, ShortLocateStatus s) { out.append(short_locate_status_name(s)); }

void debug_value(std::string& out, const AccountMetrics& m) { debug_record(out, m); }
void debug_value(std::string& out, const OrderLeg& l) { debug_record(out, l); }
void debug_value(std::string& out, const Order& o) { debug_record(out, o); }
void debug_value(std::string& out, const OrderList& list) { debug_list(out, list); }
void debug_value(std::string& out, const PositionKey& k) { debug_record(out, k); }
void debug_value(std::string& out, const Position& p) { debug_record(out, p); }
void debug_value(std::string& out, const Instrument& i) { debug_record(out, i); }

void debug_value(std::string& out, const Account& a) { debug_record(out, a); }
void debug_value(std::string& out, const PriceQuote& q) { debug_record(out, q); }
void debug_value(std::string& out, const ShortLocateQuote& q) { debug_record(out, q); }
void debug_value(std::string& out, const ShortLocateRequest& r) { debug_record(out, r); }

}  // namespace qmx
