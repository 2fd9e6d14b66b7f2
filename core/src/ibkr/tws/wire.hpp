// The TWS socket protocol's wire form: NUL-terminated text fields inside
// length-prefixed frames. Numbers go through to_chars/from_chars only, since
// the web view sets a locale that would put commas into printf output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.hpp"

namespace qmx::tws {

// TWS's "no value" markers.
inline constexpr int UNSET_INT = std::numeric_limits<int32_t>::max();
inline constexpr int64_t UNSET_LONG = std::numeric_limits<int64_t>::max();
inline constexpr double UNSET_DOUBLE = std::numeric_limits<double>::max();

// The official readers refuse longer frames; so do we.
inline constexpr size_t MAX_FRAME_LENGTH = 0xFFFFFF;

// Printable ASCII only: a NUL would split the field and shift every later one.
bool is_sendable_text(std::string_view text);

std::string integer_text(int64_t v);

// The 4-byte big-endian length followed by the payload.
std::string frame_payload(std::string_view payload);

// Builds one outgoing message field by field. A text with a character TWS
// cannot take poisons the message: frame() then answers the error.
class MessageWriter {
public:
    MessageWriter& text(std::string_view v);
    MessageWriter& empty() { return text({}); }
    MessageWriter& integer(int64_t v);
    MessageWriter& number(double v);
    // "" when absent: TWS reads an empty numeric field as unset.
    MessageWriter& optional_number(std::optional<double> v);
    MessageWriter& boolean(bool v) { return integer(v ? 1 : 0); }
    // The literal maximum double, for fields TWS expects spelled out.
    MessageWriter& max_double() { return number(UNSET_DOUBLE); }

    Result<std::string> frame() const;
    const std::string& payload() const { return payload_; }

private:
    std::string payload_;
    std::optional<std::string> refused_;
};

// Cuts a byte stream into frame payloads. Bytes may arrive in any split.
class FrameSplitter {
public:
    void feed(std::string_view bytes);
    // The next whole payload, or none until more bytes arrive.
    std::optional<std::string> next();
    // A length of 0 or above MAX_FRAME_LENGTH: the stream cannot be trusted.
    bool broken() const { return broken_; }

private:
    std::string buffer_;
    size_t offset_ = 0;
    bool broken_ = false;
};

// The fields of one payload ("a\0b\0" gives a, b).
std::vector<std::string_view> split_fields(std::string_view payload);

// Reads one incoming message field by field. Reading past the end yields
// empty fields and marks the cursor, so a short message is one check at the
// end rather than one per field.
class FieldCursor {
public:
    explicit FieldCursor(std::string_view payload) : fields_(split_fields(payload)) {}

    std::string_view raw();
    std::string text() { return std::string(raw()); }
    // "" reads as 0, like the official decoders.
    int64_t integer();
    int int32() { return static_cast<int>(integer()); }
    bool boolean() { return integer() != 0; }
    // "" reads as 0.
    double number();
    // "" and every spelling of the unset marker read as none.
    std::optional<double> optional_number();
    void skip(size_t n = 1);

    size_t remaining() const { return pos_ < fields_.size() ? fields_.size() - pos_ : 0; }
    // False once a read went past the end or a number did not parse.
    bool ok() const { return ok_; }

private:
    std::vector<std::string_view> fields_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// A number as the summary and multiplier rules read it: the whole text,
// decimal with optional exponent, or inf/infinity/nan in any case.
std::optional<double> parse_decimal_text(std::string_view text);

// True for the unset spellings: "", 2147483647, 9223372036854775807 and the
// maximum double in any form.
bool is_unset_number_text(std::string_view text);

// Turns the \uXXXX escapes TWS puts into error texts and long names into
// UTF-8; other bytes pass through, invalid UTF-8 becomes U+FFFD.
std::string decode_escaped_text(std::string_view text);

// Every text TWS sends is kept, logged and answered with at most this many
// characters: a longer one is cut there and ends in "…".
inline constexpr size_t MAX_BROKER_TEXT_CHARS = 1000;

// `text` as valid UTF-8 (invalid bytes as U+FFFD) cut to
// MAX_BROKER_TEXT_CHARS characters, "…" marking a cut.
std::string bounded_text(std::string_view text);
// The same for a text with TWS's \uXXXX escapes, decoded first.
std::string bounded_escaped_text(std::string_view text);

}  // namespace qmx::tws
