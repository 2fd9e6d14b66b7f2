/*
 * Reads one JSON text into a WsEnvelope. The text is first parsed under a layout that treats the
 * top level alone as a record, so the parser can refuse a repeated envelope field while leaving
 * the body free-form. The parsed value is then taken apart by shape, object or array, and its
 * parts are moved into the envelope.
 */
#include "dxtrade/ws/ws_envelope.hpp"

#include "base/try_assign.hpp"
#include "json/json_text.hpp"
#include "json/read_errors.hpp"

namespace qmx {
namespace {

// Only the envelope itself is a record; its body is plain JSON.
class EnvelopeLayout final : public RecordLayout {
public:
    // Role 1 goes to the root alone and 0 to everything below it, so `a` may repeat inside a body
    // while `body` itself may not repeat.
    int root_role() const override { return 1; }
    int member_role(int, std::string_view) const override { return 0; }
    int element_role(int, size_t) const override { return 0; }
    bool is_field(int, std::string_view key) const override {
        return FIELD_KEYS<WsEnvelope>.find(key) != FIELD_COUNT<WsEnvelope>;
    }
};

Result<WsEnvelope> envelope_from_array(nlohmann::json& v) {
    if (v.empty() || v.size() > 3) {
        return fail(invalid_length(v.size(), "struct WsEnvelope with 1 to 3 elements"));
    }
    // Indexing is valid here because an empty array was refused above.
    if (!v[0].is_string()) return fail(invalid_type(v[0], expected::TEXT));
    WsEnvelope env;
    env.type = std::move(v[0].get_ref<std::string&>());
    if (v.size() > 1) env.account_id = std::move(v[1]);
    if (v.size() > 2) env.body = std::move(v[2]);
    return env;
}

}  // namespace

Result<WsEnvelope> read_envelope(std::string_view text) {
    static const EnvelopeLayout layout;
    nlohmann::json v;
    QMX_TRY_ASSIGN(v, parse_checked_json(text, layout));
    if (v.is_array()) return envelope_from_array(v);
    if (!v.is_object()) return fail(invalid_type(v, "struct WsEnvelope"));
    auto type = v.find("type");
    if (type == v.end()) return fail(missing_field("type"));
    if (!type->is_string()) return fail(invalid_type(*type, expected::TEXT));
    WsEnvelope env;
    env.type = std::move(type->get_ref<std::string&>());
    if (auto it = v.find("accountId"); it != v.end()) env.account_id = std::move(*it);
    if (auto it = v.find("body"); it != v.end()) env.body = std::move(*it);
    return env;
}

}  // namespace qmx
