/*
 * Turns an error value into the message to show: a prefix chosen by kind, then the payload text
 * unchanged.
 */
#include "base/core_error.hpp"

#include "base/debug_text.hpp"

namespace qmx {

std::string CoreError::display() const {
    switch (kind) {
        case Kind::Config: return "config error: " + text;
        case Kind::Login: return "login failed: " + text;
        case Kind::Http: return "HTTP error: " + text;
        case Kind::WebSocket: return "WebSocket error: " + text;
        case Kind::Json: return "JSON error: " + text;
        case Kind::Io: return "IO error: " + text;
        case Kind::LiveAccountGuard:
            return "live account guard: account " + text +
                   " is not a paper account (paperMoney=" + debug_text(paper_money) +
                   "). Set allow_live = true to trade on live accounts.";
    }
    // Reached only if kind holds no listed enumerator; without a default case, compilers can warn
    // when a new kind is left out.
    return text;
}

}  // namespace qmx
