// Unwrapping one step's result inside a function that answers the same error,
// so a reader of many steps stays one line per step.
#pragma once

#include <expected>
#include <utility>

// Assigns the value of `expr` (a std::expected<T, E>) to `lhs`, or returns its
// error from the enclosing function.
#define QMX_TRY_ASSIGN(lhs, expr)                                           \
    do {                                                                    \
        auto qmx_try_ = (expr);                                             \
        if (!qmx_try_) return std::unexpected(std::move(qmx_try_.error())); \
        lhs = std::move(*qmx_try_);                                         \
    } while (0)
