// What every command body receives: the shared state, the shell's handle and
// the page's JSON arguments.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kernel/app_handle.hpp"
#include "kernel/gui_state.hpp"
#include "kernel/task.hpp"

namespace qmx::gui {

struct CommandContext {
    std::shared_ptr<GuiState> state;
    std::shared_ptr<AppHandle> app;
    std::string command;
    std::string args_json;
};

using CommandBody = Task<CommandAnswer> (*)(CommandContext);

inline constexpr const char* JSON_NULL = "null";

// A text answer as its JSON string.
std::string json_text(std::string_view text);

}  // namespace qmx::gui
