#include "dxtrade/ws/frame_splitter.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>
#include <variant>

#include "base/debug_switch.hpp"
#include "base/utf8.hpp"
#include "dxtrade/ws/dispatch.hpp"
#include "dxtrade/ws/orders_fast_path.hpp"
#include "dxtrade/ws/quote_fast_path.hpp"
#include "dxtrade/ws/stream_debug.hpp"
#include "dxtrade/ws/ws_envelope.hpp"
#include "json/json_writer.hpp"

namespace qmx {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

bool is_tracking_id(std::string_view s) {
    if (s.size() != 36) return false;
    for (char c : s) {
        bool hex = is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '-') return false;
    }
    return true;
}

// Only an object or an array can be an envelope.
bool could_be_envelope(std::string_view s) {
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        return c == '{' || c == '[';
    }
    return false;
}

// Walking `units` UTF-16 code units into text from byte `from`.
struct UnitWalk {
    enum Kind { Complete, Short, Misaligned } kind;
    size_t end = 0;         // Complete: the byte just past the last unit
    size_t units_seen = 0;  // Short: the units the text holds from `from`
};

UnitWalk walk_units(std::string_view text, size_t from, size_t units) {
    size_t i = from;
    size_t seen = 0;
    const size_t n = text.size();
    while (seen < units) {
        // Plain ASCII eight bytes at a time.
        while (i + 8 <= n && units - seen >= 8) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
            seen += 8;
        }
        if (seen == units) break;
        if (i >= n) return {UnitWalk::Short, 0, seen};
        auto c = static_cast<uint8_t>(text[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        size_t width = len == 4 ? 2 : 1;  // characters past U+FFFF take a surrogate pair
        if (seen + width > units) return {UnitWalk::Misaligned, 0, 0};
        seen += width;
        i = std::min(i + len, n);
    }
    return {UnitWalk::Complete, i, 0};
}

void deliver(WsEnvelope env, ParsedFrame& out) {
    if (stream_debug_enabled()) {
        log_line("[ws] Got message type=" + env.type + " accountId=" + compact_json(env.account_id));
    }
    out.messages.push_back(dispatch_message(std::move(env)));
}

// Plain quote bursts and order lists skip the general reader; with debug
// lines on, every message takes the general way so that its lines are all
// printed.
std::optional<WsMessage> read_plain_message(std::string_view text) {
    if (stream_debug_enabled()) return std::nullopt;
    if (auto quote = read_plain_quote_message(text)) return WsMessage(std::move(*quote));
    if (auto orders = read_plain_orders_message(text)) return WsMessage(std::move(*orders));
    return std::nullopt;
}

bool deliver_plain(std::string_view text, ParsedFrame& out) {
    auto message = read_plain_message(text);
    if (!message) return false;
    out.messages.push_back(std::move(*message));
    return true;
}

// A part that carries no length: skipped, the tracking id, or one envelope.
void handle_part(std::string_view part, ParsedFrame& out, bool& tracking_taken) {
    if (part.empty() || all_digits(part)) return;
    if (!tracking_taken && is_tracking_id(part)) {
        out.tracking_id = std::string(part);
        tracking_taken = true;
        return;
    }
    if (deliver_plain(part, out)) return;
    auto env = read_envelope(part);
    if (env) {
        deliver(std::move(*env), out);
        return;
    }
    if (!stream_debug_enabled()) return;
    if (part.front() == '{') {
        log_line("[ws] Failed to parse envelope: " + env.error().text +
                 " | raw: " + std::string(utf8_prefix(part, 300)));
    } else {
        log_line("[ws] Non-JSON frame part (" + std::to_string(utf8_char_count(part)) +
                 " chars): " + std::string(utf8_prefix(part, 200)));
    }
}

// The splitter's own keeping: the texts in memory.
class KeptInMemory final : public KeptText {
public:
    void keep(std::string_view text) override { texts_.emplace_back(text); }
    size_t count() const override { return texts_.size(); }
    std::string_view read(size_t i) override { return texts_[i]; }
    void clear() override { texts_.clear(); }

private:
    std::vector<std::string> texts_;
};

}  // namespace

FrameSplitter::FrameSplitter(FrameSplitterLimits limits, std::unique_ptr<KeptText> kept)
    : limits_(limits), kept_(kept ? std::move(kept) : std::make_unique<KeptInMemory>()) {}

ParsedFrame FrameSplitter::parse_frame(std::string_view frame) {
    Output out;
    feed(frame, false, out);
    return std::move(out.frame);
}

// Would cutting this text at its bars give a message or a tracking id? Then
// it is not the middle of a longer message.
bool FrameSplitter::bars_give_something(std::string_view text) {
    size_t p = 0;
    while (true) {
        size_t bar = text.find('|', p);
        std::string_view part = text.substr(p, bar == std::string_view::npos ? std::string_view::npos : bar - p);
        if (is_tracking_id(part)) return true;
        if (could_be_envelope(part) && read_envelope(part)) return true;
        if (bar == std::string_view::npos) return false;
        p = bar + 1;
    }
}

bool FrameSplitter::deliver_message(std::string_view text, Output& out) {
    if (deliver_plain(text, out.frame)) return true;
    auto env = read_envelope(text);
    if (!env) return false;
    deliver(std::move(*env), out.frame);
    return true;
}

// A frame made only of messages, each behind its right length, stands on its
// own: delivered whole, it leaves a waiting message waiting.
bool FrameSplitter::deliver_whole(std::string_view frame, Output& out) {
    std::vector<std::variant<WsMessage, WsEnvelope>> found;
    size_t p = 0;
    const size_t n = frame.size();
    while (p < n) {
        size_t digits_end = p;
        while (digits_end < n && is_digit(frame[digits_end])) ++digits_end;
        if (digits_end == p || digits_end == n || frame[digits_end] != '|') return false;
        size_t units = 0;
        auto [ptr, ec] = std::from_chars(frame.data() + p, frame.data() + digits_end, units);
        if (ec != std::errc{}) return false;
        UnitWalk walk = walk_units(frame, digits_end + 1, units);
        if (walk.kind != UnitWalk::Complete) return false;
        std::string_view message = frame.substr(digits_end + 1, walk.end - digits_end - 1);
        if (auto plain = read_plain_message(message)) {
            found.emplace_back(std::move(*plain));
        } else {
            if (!could_be_envelope(message)) return false;
            auto env = read_envelope(message);
            if (!env) return false;
            found.emplace_back(std::move(*env));
        }
        p = walk.end;
    }
    if (found.empty()) return false;
    for (auto& m : found) {
        if (auto* plain = std::get_if<WsMessage>(&m))
            out.frame.messages.push_back(std::move(*plain));
        else
            deliver(std::move(std::get<WsEnvelope>(m)), out.frame);
    }
    return true;
}

bool FrameSplitter::continues(const Pending& pending, std::string_view frame, bool reread) {
    if (pending.piece_reread.size() + 1 >= limits_.max_frames) return false;
    // A length alone in its frame: its message must begin in the next one.
    if (pending.start_empty && pending.piece_reread.empty() && !could_be_envelope(frame)) return false;
    // A frame kept once already gave nothing by its bars.
    return reread || !bars_give_something(frame);
}

void FrameSplitter::feed(std::string_view frame, bool reread, Output& out) {
    if (!pending_) {
        scan(frame, 0, reread, true, out);
        return;
    }
    Pending& pending = *pending_;
    UnitWalk walk = walk_units(frame, 0, pending.units_left);
    if (walk.kind == UnitWalk::Complete) {
        std::string text;
        size_t total = walk.end;
        for (size_t i = 0; i < kept_->count(); ++i) total += kept_->read(i).size();
        text.reserve(total);
        for (size_t i = 0; i < kept_->count(); ++i) text += kept_->read(i);
        text.append(frame.substr(0, walk.end));
        if (deliver_message(text, out)) {
            pending_.reset();
            kept_->clear();
            scan(frame, walk.end, reread, true, out);
            return;
        }
    } else if (walk.kind == UnitWalk::Short && continues(pending, frame, reread)) {
        pending.units_left -= walk.units_seen;
        pending.piece_reread.push_back(reread);
        kept_->keep(frame);
        return;
    }
    if (deliver_whole(frame, out)) return;
    // The length did not hold: read the kept text as if it had carried none.
    give_up(out);
    feed(frame, reread, out);
}

// The start is read again without its length, and every kept frame once more
// as if it had just arrived; text already read twice is dropped, so that no
// input makes the splitter read the same text over and over.
void FrameSplitter::give_up(Output& out) {
    Pending pending = std::move(*pending_);
    pending_.reset();
    // Taken out first: reading them again may keep new text.
    std::vector<std::string> again;
    for (size_t i = 0; i < kept_->count(); ++i) {
        if (i == 0 || !pending.piece_reread[i - 1]) again.emplace_back(kept_->read(i));
    }
    kept_->clear();
    scan(again.front(), 0, true, !pending.start_reread, out);
    for (size_t i = 1; i < again.size(); ++i) feed(again[i], true, out);
}

// `reread`: the text is being read a second time; a message it leaves
// unfinished is marked so. `may_keep`: false where it may not wait at all.
void FrameSplitter::scan(std::string_view frame, size_t from, bool reread, bool may_keep, Output& out) {
    size_t p = from;
    const size_t n = frame.size();
    bool after_message = true;  // at the start, or right behind a delivered message
    while (p < n) {
        size_t digits_end = p;
        while (digits_end < n && is_digit(frame[digits_end])) ++digits_end;
        if (digits_end > p && digits_end < n && frame[digits_end] == '|') {
            const size_t start = digits_end + 1;
            size_t units = 0;
            auto [ptr, ec] = std::from_chars(frame.data() + p, frame.data() + digits_end, units);
            if (ec == std::errc{}) {
                UnitWalk walk = walk_units(frame, start, units);
                if (walk.kind == UnitWalk::Complete) {
                    std::string_view message = frame.substr(start, walk.end - start);
                    if (could_be_envelope(message) && deliver_message(message, out)) {
                        p = walk.end;
                        after_message = true;
                        continue;
                    }
                } else if (walk.kind == UnitWalk::Short && may_keep && units <= limits_.max_message_units) {
                    std::string_view rest = frame.substr(start);
                    // A length alone at the end of the text: the message follows in the next frame.
                    bool alone = rest.empty() && units > 0 && after_message;
                    if (alone || (could_be_envelope(rest) && !bars_give_something(rest))) {
                        pending_ = Pending{units - walk.units_seen, rest.empty(), reread, {}};
                        kept_->clear();
                        kept_->keep(rest);
                        return;
                    }
                }
            }
            // Not a length after all: a bare number, skipped like any other.
            p = start;
            after_message = false;
            continue;
        }
        size_t bar = frame.find('|', p);
        handle_part(frame.substr(p, bar == std::string_view::npos ? std::string_view::npos : bar - p), out.frame,
                    out.tracking_taken);
        after_message = false;
        if (bar == std::string_view::npos) return;
        p = bar + 1;
    }
}

}  // namespace qmx
