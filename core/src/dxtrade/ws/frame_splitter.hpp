// FrameSplitter: turns the text frames of one DXtrade stream into stream
// messages. The server frames every message as "<length>|<message>", the
// length counting the message in UTF-16 code units; several messages may
// share a frame and one message may run on over the next frames (its length
// alone may be a frame, and whole frames may come between its pieces), so
// the splitter keeps an unfinished message until its frames have all
// arrived. Text that carries no length (the tracking id, bare numbers, stray
// text) is cut at the bars. Its work is linear in the text it is given: a
// frame is read again at most once. One splitter per stream, owned by
// whoever reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/ws/ws_message.hpp"

namespace qmx {

struct ParsedFrame {
    std::optional<std::string> tracking_id;  // the Atmosphere tracking id, when the frame holds one
    std::vector<WsMessage> messages;         // in the order of the frame
};

struct FrameSplitterLimits {
    // A message declared longer than this is taken for a stray number.
    size_t max_message_units = size_t{64} << 20;
    // An unfinished message may span at most this many frames.
    size_t max_frames = 4096;
};

// Where the splitter keeps the text of an unfinished message (its start,
// then the frames it took whole) until it reads that text again. The
// splitter keeps no other copy, so whoever holds the text sees every
// reading of it.
class KeptText {
public:
    virtual ~KeptText() = default;
    virtual void keep(std::string_view text) = 0;
    virtual size_t count() const = 0;
    // The i-th text kept, valid until the next keep or clear.
    virtual std::string_view read(size_t i) = 0;
    virtual void clear() = 0;
};

class FrameSplitter {
public:
    FrameSplitter() : FrameSplitter(FrameSplitterLimits{}) {}
    explicit FrameSplitter(FrameSplitterLimits limits, std::unique_ptr<KeptText> kept = nullptr);

    // Never fails: text that cannot be read is logged (debug) and dropped.
    ParsedFrame parse_frame(std::string_view frame);

    // True while a message waits for the rest of its text.
    bool has_pending() const { return pending_.has_value(); }

private:
    // The kept text: first the message's text in the frame that declared its
    // length, then each later frame it took whole. `reread`: that text was
    // kept while being read a second time, so it is not read a third.
    struct Pending {
        size_t units_left = 0;
        bool start_empty = false;
        bool start_reread = false;
        std::vector<bool> piece_reread;
    };
    struct Output {
        ParsedFrame frame;
        bool tracking_taken = false;
    };

    void feed(std::string_view frame, bool reread, Output& out);
    void scan(std::string_view text, size_t from, bool reread, bool may_keep, Output& out);
    bool continues(const Pending& pending, std::string_view frame, bool reread);
    bool deliver_whole(std::string_view frame, Output& out);
    bool deliver_message(std::string_view text, Output& out);
    bool bars_give_something(std::string_view text);
    void give_up(Output& out);

    FrameSplitterLimits limits_;
    std::unique_ptr<KeptText> kept_;
    std::optional<Pending> pending_;
};

}  // namespace qmx
