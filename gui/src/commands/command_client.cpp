#include "commands/command_client.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/invoke_handler.hpp"
#include "commands/journal_exit.hpp"
#include "json/json_text.hpp"
#include "json/json_writer.hpp"
#include "kernel/app_handle.hpp"

namespace qmx::gui {

void LineOutput::write(const std::string& line) {
    const std::string_view whole = line;
    write(std::span(&whole, 1));
}

void LineOutput::write(std::span<const std::string_view> parts) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    for (std::string_view part : parts) out_ << part;
    out_ << '\n';
    out_.flush();
}

void LineOutput::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
}

namespace {

class ClientApp : public AppHandle {
public:
    explicit ClientApp(std::shared_ptr<LineOutput> out) : out_(std::move(out)) {}
    void emit(std::string_view event, std::string payload_json) override {
        emit_pieces(event, PictureText(std::move(payload_json)), {});
    }
    // Written in its pieces: a whole picture is megabytes, and a line joined
    // from them would be a copy the output never needed.
    void emit_pieces(std::string_view event, PictureText payload, DeliveryNotice taken) override {
        std::string head = "{\"event\":";
        append_json_string(head, event);
        head += ",\"payload\":";
        std::vector<std::string_view> line{head};
        payload.for_each_piece([&](const std::string& piece) { line.push_back(piece); });
        line.push_back("}");
        out_->write(line);
        taken.fire();
    }
    std::expected<void, std::string> close_window() override { return std::unexpected(std::string("no window")); }

private:
    std::shared_ptr<LineOutput> out_;
};

// Counts commands that have not answered yet.
struct Outstanding {
    std::mutex mutex;
    std::condition_variable done;
    int count = 0;  // guarded by mutex
};

// The scans below walk text the JSON reader has already accepted.
std::size_t after_space(std::string_view text, std::size_t i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
    return i;
}

// From the opening quote of a string to just past its closing one.
std::size_t after_string(std::string_view text, std::size_t i) {
    for (++i; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// From the first byte of a value to just past it, nesting counted, not recursed.
std::size_t after_value(std::string_view text, std::size_t i) {
    std::size_t depth = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            i = after_string(text, i);
        } else if (c == '{' || c == '[') {
            ++depth;
            ++i;
        } else if (c == '}' || c == ']') {
            if (depth == 0) return i;
            --depth;
            ++i;
        } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            return i;
        } else {
            ++i;
        }
        if (depth == 0 && (c == '"' || c == '}' || c == ']')) return i;
    }
    return i;
}

// The text of the member `key` of the object `request` as it was sent, the
// last one when it is given twice (as the reader keeps it): the arguments go
// on as the page's bridge hands them on, never rewritten by recursion over
// their nesting.
std::optional<std::string_view> member_text(std::string_view request, std::string_view key) {
    std::optional<std::string_view> found;
    std::size_t i = after_space(request, 0);
    if (i >= request.size() || request[i] != '{') return found;
    i = after_space(request, i + 1);
    while (i < request.size() && request[i] == '"') {
        const std::size_t key_end = after_string(request, i);
        auto name = parse_json_text(request.substr(i, key_end - i));
        const bool wanted = name && name->is_string() && name->get_ref<const std::string&>() == key;
        i = after_space(request, key_end);
        if (i >= request.size() || request[i] != ':') return found;
        const std::size_t start = after_space(request, i + 1);
        const std::size_t end = after_value(request, start);
        if (wanted) found = request.substr(start, end - start);
        i = after_space(request, end);
        if (i < request.size() && request[i] == ',') i = after_space(request, i + 1);
    }
    return found;
}

std::string answer_line(const std::string& id_json, const CommandAnswer& answer) {
    std::string line = "{\"id\":" + id_json;
    if (answer) {
        line += ",\"ok\":" + *answer + "}";
    } else {
        line += ",\"err\":";
        append_json_string(line, answer.error());
        line += "}";
    }
    return line;
}

}  // namespace

int run_command_client(std::istream& in, std::ostream& out, const std::shared_ptr<GuiState>& state) {
    return run_command_client(in, std::make_shared<LineOutput>(out), state);
}

int run_command_client(std::istream& in, const std::shared_ptr<LineOutput>& output,
                       const std::shared_ptr<GuiState>& state) {
    auto app = std::make_shared<ClientApp>(output);
    auto pending = std::make_shared<Outstanding>();
    std::string line;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::string id_json = "null";
        std::string command, args = "{}";
        try {
            auto request = nlohmann::json::parse(line);
            if (!request.is_object()) throw std::invalid_argument("a request is a JSON object");
            if (auto it = request.find("id"); it != request.end()) id_json = compact_json(*it);
            auto cmd = request.find("cmd");
            if (cmd == request.end() || !cmd->is_string()) throw std::invalid_argument("\"cmd\" must be a string");
            command = cmd->get<std::string>();
            if (request.contains("args")) args = std::string(member_text(line, "args").value_or("{}"));
        } catch (const std::exception& e) {
            output->write(answer_line(id_json, std::unexpected(std::string("invalid request: ") + e.what())));
            continue;
        }
        {
            std::lock_guard lock(pending->mutex);
            ++pending->count;
        }
        Invocation inv{command, args, [output, pending, id_json](CommandAnswer answer) {
                           output->write(answer_line(id_json, answer));
                           std::lock_guard lock(pending->mutex);
                           if (--pending->count == 0) pending->done.notify_all();
                       }};
        if (!invoke_handler(state, app, inv)) inv.reply(std::unexpected("Command " + command + " not found"));
    }
    std::unique_lock lock(pending->mutex);
    pending->done.wait(lock, [&] { return pending->count == 0; });
    lock.unlock();
    // The process ends right after the client. A pump may still run: what it
    // shows from now on would miss the journal, so it is shown no more.
    output->close();
    stop_journal_for_exit(*state);
    return 0;
}

}  // namespace qmx::gui
