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

class FrameSplitter {
public:
    FrameSplitter() = default;
    explicit FrameSplitter(FrameSplitterLimits limits) : limits_(limits) {}

    // Never fails: text that cannot be read is logged (debug) and dropped.
    ParsedFrame parse_frame(std::string_view frame);

    // True while a message waits for the rest of its text.
    bool has_pending() const { return pending_.has_value(); }

    // Bytes of frame text examined so far, each reading of the same text
    // counted again: what the stream has cost the splitter.
    size_t text_read() const { return text_read_; }

private:
    // A frame kept whole for an unfinished message. `reread`: it was kept
    // while being read a second time, so it is not read a third.
    struct Piece {
        std::string text;
        bool reread = false;
    };
    struct Pending {
        size_t units_left = 0;
        std::string start;          // the message's text in the frame that declared its length
        bool start_reread = false;  // that frame was being read a second time
        std::vector<Piece> pieces;  // the later frames it took whole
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
    std::optional<Pending> pending_;
    size_t text_read_ = 0;
};

}  // namespace qmx
