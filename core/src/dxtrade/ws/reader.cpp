#include "dxtrade/ws/reader.hpp"

#include <optional>
#include <system_error>
#include <thread>

#include "dxtrade/ws/broker_events.hpp"

namespace qmx {

namespace {

// False once the receiver is gone. `scratch` is kept by the reader so a burst
// of quotes does not allocate (and trim) a fresh event list per message.
bool forward_frame(StreamConnection& stream, const std::string& text, const Sender<BrokerEvent>& events,
                   std::vector<BrokerEvent>& scratch) {
    ParsedFrame frame = stream.splitter.parse_frame(text);
    for (WsMessage& m : frame.messages) {
        scratch.clear();
        append_broker_events(std::move(m), scratch);
        for (BrokerEvent& e : scratch) {
            if (!events.send(std::move(e))) return false;
        }
    }
    return true;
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
