// The command client for tests and scripting: the real command layer without
// a window. One JSON request per input line, {"id":1,"cmd":"connect","args":{}};
// one JSON line per answer ({"id":1,"ok":...} or {"id":1,"err":"..."}) and per
// event ({"event":"...","payload":...}), in the order they happen.
#pragma once

#include <chrono>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "kernel/gui_state.hpp"

namespace qmx::gui {

// Where the client writes: whole lines, one at a time, until closed.
class LineOutput {
public:
    explicit LineOutput(std::ostream& out) : out_(out) {}
    void write(const std::string& line);
    // One line written from its parts, none of them holding a newline.
    void write(std::span<const std::string_view> parts);
    // Nothing is written after it returns.
    void close();

private:
    std::mutex mutex_;
    std::ostream& out_;  // guarded by mutex_
    bool closed_ = false;
};

// Returns at end of input once every started command has answered and the
// journal has written what was queued. The output is closed before the
// journal is stopped: every order the client showed reaches the journal, and
// nothing is written to `out` after it returns.
int run_command_client(std::istream& in, const std::shared_ptr<LineOutput>& out,
                       const std::shared_ptr<GuiState>& state);
int run_command_client(std::istream& in, std::ostream& out, const std::shared_ptr<GuiState>& state);

}  // namespace qmx::gui
