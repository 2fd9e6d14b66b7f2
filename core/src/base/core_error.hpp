// The back-end's error value. Every fallible back-end operation answers
// std::expected<T, CoreError>; the command layer shows the page display().
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace qmx {

struct CoreError {
    enum class Kind { Config, Login, Http, WebSocket, Json, Io, LiveAccountGuard };

    Kind kind = Kind::Config;
    // The payload text: the message for Config to WebSocket, the reader's or
    // the system's own description for Json and Io, the account for
    // LiveAccountGuard.
    std::string text;
    // LiveAccountGuard only.
    std::optional<bool> paper_money;

    static CoreError config(std::string t) { return {Kind::Config, std::move(t), {}}; }
    static CoreError login(std::string t) { return {Kind::Login, std::move(t), {}}; }
    static CoreError http(std::string t) { return {Kind::Http, std::move(t), {}}; }
    static CoreError websocket(std::string t) { return {Kind::WebSocket, std::move(t), {}}; }
    static CoreError json(std::string t) { return {Kind::Json, std::move(t), {}}; }
    static CoreError io(std::string t) { return {Kind::Io, std::move(t), {}}; }
    static CoreError live_account_guard(std::string account, std::optional<bool> paper) {
        return {Kind::LiveAccountGuard, std::move(account), paper};
    }

    // The whole message, e.g. "HTTP error: Short locate not supported".
    std::string display() const;

    bool operator==(const CoreError&) const = default;
};

template <class T>
using Result = std::expected<T, CoreError>;

// An error result, for `return fail(CoreError::http("..."));`.
inline std::unexpected<CoreError> fail(CoreError e) { return std::unexpected<CoreError>(std::move(e)); }

}  // namespace qmx
