// Small pieces the settings readers share: integers as decimal text and
// unwrapping one step's result inside a reader that answers the same error.
#pragma once

#include <charconv>
#include <string>

namespace qmx {

template <class Int>
std::string decimal_text(Int v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace qmx

// Assigns the value of `expr` (a std::expected<T, std::string>) to `lhs`, or
// returns its error from the enclosing function.
#define QMX_TRY_ASSIGN(lhs, expr)                                           \
    do {                                                                    \
        auto qmx_try_ = (expr);                                             \
        if (!qmx_try_) return std::unexpected(std::move(qmx_try_.error())); \
        lhs = std::move(*qmx_try_);                                         \
    } while (0)
