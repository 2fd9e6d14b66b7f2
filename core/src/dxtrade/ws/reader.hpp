// The stream reader thread: for the life of a session it reads the stream
// and forwards what the server pushes as broker events, with a heartbeat on
// every quiet read.
#pragma once

#include <chrono>

#include "base/channel.hpp"
#include "dxtrade/ws/connection.hpp"
#include "model/broker.hpp"
#include "model/broker_event.hpp"

namespace qmx {

// Sets the read time-out, creates the event channel and starts the thread,
// which owns the stream from then on. A thread that cannot be started is an
// error, and the stream is closed.
Result<EventReader> start_event_reader(StreamConnection stream, std::chrono::nanoseconds read_timeout);

// The one-shot starter a session hands out. Destroyed uncalled, it closes
// the stream's TCP connection without a close message.
EventStarter make_event_starter(StreamConnection stream, std::chrono::nanoseconds read_timeout);

// The thread's body: ends on a close message, a failed read, or once nobody
// receives the events (checked before every read); then closes the stream.
void run_event_reader(StreamConnection stream, Sender<BrokerEvent> events);

}  // namespace qmx
