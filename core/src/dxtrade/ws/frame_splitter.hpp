// FrameSplitter: turns the text frames of one DXtrade stream into stream
// messages. The server frames every message as "<length>|<message>", the
// length counting the message in UTF-16 code units; several messages may
// share a frame and one message may run on over the next frames, so the
// splitter keeps an unfinished message until its frames have all arrived.
// Text that carries no length (the tracking id, bare numbers, stray text) is
// cut at the bars. One splitter per stream, owned by whoever reads it.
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

private:
    struct Pending {
        size_t units_left = 0;
        // The message's start, then every later frame that it took whole.
        std::vector<std::string> pieces;
    };
    struct Output {
        ParsedFrame frame;
        bool tracking_taken = false;
    };

    void feed(std::string_view frame, Output& out);
    void scan(std::string_view frame, size_t from, Output& out);
    void abandon_pending(Output& out);

    FrameSplitterLimits limits_;
    std::optional<Pending> pending_;
};

}  // namespace qmx
