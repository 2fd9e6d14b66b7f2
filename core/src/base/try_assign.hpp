// Passing one step's failure upward unchanged from a function that answers the
// same error, so a reader of many steps stays one line per step.
#pragma once

#include <expected>
#include <utility>

// Returns the error of `expr` (a std::expected<T, E>) from the enclosing
// function; a value is dropped.
#define QMX_TRY(expr)                                                       \
    do {                                                                    \
        auto qmx_try_ = (expr);                                             \
        if (!qmx_try_) return std::unexpected(std::move(qmx_try_.error())); \
    } while (0)

// Assigns the value of `expr` (a std::expected<T, E>) to `lhs`, or returns its
// error from the enclosing function.
#define QMX_TRY_ASSIGN(lhs, expr)                                           \
    do {                                                                    \
        auto qmx_try_ = (expr);                                             \
        if (!qmx_try_) return std::unexpected(std::move(qmx_try_.error())); \
        lhs = std::move(*qmx_try_);                                         \
    } while (0)
