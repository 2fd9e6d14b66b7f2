#include "dxtrade/ws/reader.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "dxtrade/ws/broker_events.hpp"

namespace qmx {

namespace {

// False once the receiver is gone. A frame's events go over as one piece, so
// the pump sees a burst whole and shows it in one picture. `scratch` is kept
// by the reader so a burst does not allocate a fresh event list each time.
bool forward_frame(StreamConnection& stream, const std::string& text, const Sender<BrokerEvent>& events,
                   std::vector<BrokerEvent>& scratch) {
    ParsedFrame frame = stream.splitter.parse_frame(text);
    scratch.clear();
    for (WsMessage& m : frame.messages) append_broker_events(std::move(m), scratch);
    return scratch.empty() || events.send_all(scratch);
}

}  // namespace

void run_event_reader(StreamConnection stream, Sender<BrokerEvent> events) {
    try {
        // Checked before every read, not only at the next send: a server that
        // keeps sending frames without events must not keep an orphan alive.
        bool running = true;
        std::vector<BrokerEvent> scratch;
        while (running && events.connected()) {
            StreamRead r = stream.socket->read();
            switch (r.kind) {
                case StreamRead::Kind::Text: running = forward_frame(stream, r.text, events, scratch); break;
                case StreamRead::Kind::Idle: running = events.send(event::Heartbeat{}); break;
                case StreamRead::Kind::Other: break;
                case StreamRead::Kind::Close:
                case StreamRead::Kind::Failed: running = false; break;
            }
        }
        stream.socket->close();
    } catch (...) {
        // Nothing may escape the thread; the stream closes with its owner below.
    }
    stream.socket.reset();
    events.reset();
}

Result<EventReader> start_event_reader(StreamConnection stream, std::chrono::nanoseconds read_timeout) {
    set_read_timeout(stream, read_timeout);
    auto [sender, receiver] = make_channel<BrokerEvent>();
    try {
        std::thread thread(run_event_reader, std::move(stream), std::move(sender));
        return EventReader{std::move(receiver), std::move(thread)};
    } catch (const std::system_error& e) {
        return fail(CoreError::io(std::string("Failed to start the stream reader thread: ") + e.what()));
    }
}

EventStarter make_event_starter(StreamConnection stream, std::chrono::nanoseconds read_timeout) {
    return [held = std::optional<StreamConnection>(std::move(stream)), read_timeout]() mutable -> Result<EventReader> {
        if (!held) return fail(CoreError::io("The stream reader was already started"));
        StreamConnection s = std::move(*held);
        held.reset();
        return start_event_reader(std::move(s), read_timeout);
    };
}

}  // namespace qmx
