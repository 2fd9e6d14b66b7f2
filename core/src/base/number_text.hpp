// Numbers as the text the page, the logs and the brokers' records show: the
// same digits whatever locale the web view set.
#pragma once

#include <charconv>
#include <string>

namespace qmx {

// Appends the shortest text that reads back as v: plain notation with at
// least one fractional digit for magnitudes in [1e-5, 1e16) ("100.0", "0.0"),
// otherwise exponent form ("1e+16", "1.5e-7"). Non-finite values give
// "NaN", "inf" or "-inf", which is no JSON.
void append_number_text(std::string& out, double v);
std::string number_text(double v);

// The shortest text that reads back as v, with nothing added: "100", "1.5",
// "1e+16", "1.5e-07"; non-finite values as number_text gives them. For the
// TWS wire and for error texts that quote what was entered.
std::string plain_number_text(double v);

// An integer as plain decimal text.
template <class Int>
std::string decimal_text(Int v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

}  // namespace qmx
