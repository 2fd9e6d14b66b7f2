/*
 * Turns values into TWS frames and received bytes back into values. Going out, MessageWriter
 * collects NUL-terminated fields and frame() puts a four-byte length before them. Coming in,
 * FrameSplitter gathers bytes until a whole payload is there, split_fields cuts it into views, and
 * FieldCursor reads such fields in order. The views point into the payload, which must outlive
 * them. Errors stick on both sides: a refused text shows up in frame(), a missing or garbled field
 * in the cursor's ok flag.
 */
#include "ibkr/tws/wire.hpp"

#include <charconv>
#include <cmath>

#include "base/number_text.hpp"
#include "base/text_case.hpp"
#include "base/utf8.hpp"

namespace qmx::tws {

// Printable ASCII only. A NUL inside a text would end its field early and shift every field after
// it.
bool is_sendable_text(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 32 || c > 126) return false;
    }
    return true;
}

std::string integer_text(int64_t v) {
    // An int64_t needs at most 20 characters, so to_chars cannot run out of room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string frame_payload(std::string_view payload) {
    std::string out;
    out.reserve(payload.size() + 4);
    // Big-endian, and counting the payload without these four bytes: 300 bytes give 0, 0, 1, 44.
    // The size is not checked here; MessageWriter::frame does that first.
    auto n = static_cast<uint32_t>(payload.size());
    out.push_back(static_cast<char>((n >> 24) & 0xFF));
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    out.push_back(static_cast<char>((n >> 8) & 0xFF));
    out.push_back(static_cast<char>(n & 0xFF));
    out.append(payload);
    return out;
}

// The first bad text is remembered and the field is still appended, so a chain of calls can run
// on; frame() then refuses the whole message. Control characters in the error text become '?' to
// keep it printable.
MessageWriter& MessageWriter::text(std::string_view v) {
    if (!refused_ && !is_sendable_text(v)) {
        refused_ = "Invalid symbol in string - " + sanitize_utf8(v);
        for (char& c : *refused_) {
            if (static_cast<unsigned char>(c) < 32) c = '?';
        }
    }
    payload_.append(v);
    payload_.push_back('\0');
    return *this;
}

MessageWriter& MessageWriter::integer(int64_t v) { return text(integer_text(v)); }

MessageWriter& MessageWriter::number(double v) { return text(plain_number_text(v)); }

// Absent values still take their place as an empty field, since the reader knows fields by
// position only.
MessageWriter& MessageWriter::optional_number(std::optional<double> v) { return v ? number(*v) : empty(); }

Result<std::string> MessageWriter::frame() const {
    if (refused_) return fail(CoreError::config(*refused_));
    // Refused before a byte is written: TWS would drop the link on such a frame.
    if (payload_.size() > MAX_FRAME_LENGTH) {
        return fail(CoreError::config(
            "message too long for TWS: " + integer_text(static_cast<int64_t>(payload_.size())) +
            " bytes, more than the " + integer_text(static_cast<int64_t>(MAX_FRAME_LENGTH)) + " one message can hold"));
    }
    return frame_payload(payload_);
}

// Bytes before offset_ are already handed out. When that is the whole buffer it is emptied here,
// at no cost of moving bytes.
void FrameSplitter::feed(std::string_view bytes) {
    if (offset_ > 0 && offset_ == buffer_.size()) {
        buffer_.clear();
        offset_ = 0;
    }
    buffer_.append(bytes);
}

// One feed may complete several frames, so call this until it answers none. None means either that
// more bytes are needed or that the stream is broken.
std::optional<std::string> FrameSplitter::next() {
    if (broken_ || buffer_.size() - offset_ < 4) return std::nullopt;
    // Through unsigned char first: a signed 0xFF would widen to 0xFFFFFFFF and spoil the length.
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(buffer_[offset_ + i])); };
    uint32_t n = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
    if (n == 0 || n > MAX_FRAME_LENGTH) {
        // Final: with a wrong length there is no telling where the next frame starts.
        broken_ = true;
        return std::nullopt;
    }
    // offset_ stays on the length, which is read again once more bytes have come.
    if (buffer_.size() - offset_ - 4 < n) return std::nullopt;
    std::string payload = buffer_.substr(offset_ + 4, n);
    offset_ += 4 + n;
    // Erasing moves the unread rest to the front, so it waits until more than 64 KiB are used up
    // instead of happening for each frame.
    if (offset_ > 65536) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    return payload;
}

// "a", NUL, NUL, "b", NUL gives "a", "" and "b": empty fields count, but the last terminator does
// not open another one.
std::vector<std::string_view> split_fields(std::string_view payload) {
    std::vector<std::string_view> out;
    size_t start = 0;
    while (start < payload.size()) {
        size_t end = payload.find('\0', start);
        if (end == std::string_view::npos) {
            out.push_back(payload.substr(start));  // unterminated last field
            break;
        }
        out.push_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Reading past the end gives an empty field and clears ok_, so a decoder can read a whole message
// and test ok() once at its end.
std::string_view FieldCursor::raw() {
    if (pos_ >= fields_.size()) {
        ok_ = false;
        ++pos_;
        return {};
    }
    return fields_[pos_++];
}

int64_t FieldCursor::integer() {
    std::string_view f = raw();
    if (f.empty()) return 0;
    // from_chars accepts no leading plus.
    if (f.front() == '+') f.remove_prefix(1);
    int64_t v = 0;
    auto r = std::from_chars(f.data(), f.data() + f.size(), v);
    if (r.ec != std::errc() || r.ptr != f.data() + f.size()) {
        // Some servers spell integer fields as doubles ("0.0").
        auto d = parse_decimal_text(f);
        // The bound lies just below 2^63, about 9.22e18, beyond which the cast would be undefined.
        // A fraction is cut off: "7.9" reads as 7.
        if (d && std::isfinite(*d) && std::abs(*d) < 9.2e18) return static_cast<int64_t>(*d);
        ok_ = false;
        return 0;
    }
    return v;
}

double FieldCursor::number() {
    std::string_view f = raw();
    if (f.empty()) return 0;
    auto d = parse_decimal_text(f);
    if (!d) {
        ok_ = false;
        return 0;
    }
    return *d;
}

// None with ok_ still set means the sender left the value unset; none with ok_ cleared means the
// field was missing or garbled.
std::optional<double> FieldCursor::optional_number() {
    std::string_view f = raw();
    if (is_unset_number_text(f)) return std::nullopt;
    auto d = parse_decimal_text(f);
    if (!d) {
        ok_ = false;
        return std::nullopt;
    }
    return d;
}

void FieldCursor::skip(size_t n) {
    // Skipping exactly to the end is fine; one more fails. Comparing before adding keeps a huge n
    // from wrapping pos_.
    if (n > remaining()) {
        pos_ = fields_.size();
        ok_ = false;
        return;
    }
    pos_ += n;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Takes the whole text or nothing: "-1.5e3" gives -1500, ".5" and "5." pass, while ".", "1e" and
// "5x" give none. The sign is taken off first, as from_chars knows no plus, and put back at the
// end. Infinity and NaN are accepted too, so callers that need a finite value must check.
std::optional<double> parse_decimal_text(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity")) {
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

    // Validate the shape first: from_chars alone would take "1e" or stop early.
    size_t i = 0, digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && is_digit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        size_t exp_digits = 0;
        while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != body.size()) return std::nullopt;

    double v = 0;
    auto r = std::from_chars(body.data(), body.data() + body.size(), v);
    if (r.ec == std::errc::result_out_of_range) {
        // Overflow to infinity, underflow to zero, as a C reader would.
        bool big = false;
        // from_chars reports too large and too small alike and leaves v untouched, so the sign of
        // the exponent decides: "1e400" becomes infinity, "1e-400" zero.
        for (size_t k = 0; k < body.size(); ++k) {
            if (body[k] == 'e' || body[k] == 'E') {
                big = k + 1 < body.size() && body[k + 1] != '-';
                break;
            }
            if (k + 1 == body.size()) big = true;
        }
        v = big ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

bool is_unset_number_text(std::string_view text) {
    if (text.empty() || text == "2147483647" || text == "9223372036854775807") return true;
    auto d = parse_decimal_text(text);
    // Compared by value, so any spelling that parses to the same double counts as unset.
    return d && *d == UNSET_DOUBLE;
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads one backslash-u escape with four hex digits at the given place; none if it is cut short or
// malformed, and the caller then copies the character as it is.
std::optional<uint32_t> hex4(std::string_view s, size_t at) {
    if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return std::nullopt;
    uint32_t v = 0;
    for (size_t k = at + 2; k < at + 6; ++k) {
        int h = hex_value(s[k]);
        if (h < 0) return std::nullopt;
        v = v * 16 + static_cast<uint32_t>(h);
    }
    return v;
}

// U+00E9 becomes C3 A9. Surrogates must be resolved before this call, as they would be encoded as
// they stand.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

std::string decode_escaped_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        auto cp = hex4(text, i);
        if (!cp) {
            out.push_back(text[i++]);
            continue;
        }
        i += 6;
        uint32_t c = *cp;
        if (c >= 0xD800 && c <= 0xDBFF) {
            auto low = hex4(text, i);
            if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // U+1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (*low - 0xDC00);
                i += 6;
            } else {
                // i stays just behind the lone half, so whatever follows it is decoded on its own
                // in the next round.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c == 0) c = 0xFFFD;  // a NUL in a record text helps nobody
        append_utf8(out, c);
    }
    // Bytes outside the escapes were copied unchecked and may not be valid UTF-8.
    return sanitize_utf8(out);
}

namespace {

// A character takes at most 4 bytes, or 12 as an escaped surrogate pair:
// more raw bytes than this can only be cut away.
constexpr size_t MAX_BROKER_TEXT_BYTES = 4 * (MAX_BROKER_TEXT_CHARS + 1);
constexpr size_t MAX_ESCAPED_TEXT_BYTES = 12 * (MAX_BROKER_TEXT_CHARS + 1);

std::string cut_to_bound(std::string clean, bool raw_was_cut) {
    std::string_view head = utf8_prefix(clean, MAX_BROKER_TEXT_CHARS);
    // A text whose raw bytes were already cut gets the ellipsis even if the rest fits, so a loss
    // always shows. The mark comes on top of MAX_BROKER_TEXT_CHARS.
    if (head.size() == clean.size() && !raw_was_cut) return clean;
    clean.resize(head.size());
    clean += "\xE2\x80\xA6";
    return clean;
}

}  // namespace

std::string bounded_text(std::string_view text) {
    // Cutting the raw bytes first bounds the work on a huge field; the exact cut by characters
    // follows.
    return cut_to_bound(sanitize_utf8(text.substr(0, MAX_BROKER_TEXT_BYTES)), text.size() > MAX_BROKER_TEXT_BYTES);
}

std::string bounded_escaped_text(std::string_view text) {
    // Cut by the larger bound because the text is still escaped here: twelve raw bytes may decode
    // to a single character.
    return cut_to_bound(decode_escaped_text(text.substr(0, MAX_ESCAPED_TEXT_BYTES)),
                        text.size() > MAX_ESCAPED_TEXT_BYTES);
}

}  // namespace qmx::tws
