// How deep a settings text nests, measured in one pass before the TOML reader
// sees it: the reader recurses once per dotted-key part, table and array, so
// a text nested past the limit could end the process instead of failing.
// The pass follows TOML's strings and comments as the reader does and counts
// the levels the reader will make: never more, so no valid file is refused,
// and never fewer, so nothing past the limit reaches the reader.
#include <vector>

#include "base/number_text.hpp"
#include "config/config_toml.hpp"

namespace qmx {
namespace {

class NestingScan {
public:
    NestingScan(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    std::optional<std::string> run() {
        while (i_ < text_.size() && !too_deep_) step();
        if (!too_deep_) return std::nullopt;
        return "keys, tables or arrays nested deeper than " + decimal_text(limit_) + " levels at line " +
               decimal_text(line_);
    }

private:
    // An open array or inline table, and the depth its contents count from:
    // an array's values lie one level below it, while an inline table is the
    // level of the key that holds it, as its dotted form would be.
    struct Open {
        bool table;
        std::size_t depth;
    };

    void reach(std::size_t depth) {
        if (depth > limit_) too_deep_ = true;
    }

    // Depth of whatever a key of the current line or inline table names.
    std::size_t key_base() const { return open_.empty() ? table_depth_ : open_.back().depth; }

    void step() {
        const char c = text_[i_];
        if (c == '\n') {
            ++line_;
            ++i_;
            if (open_.empty()) start_line();
            return;
        }
        if (c == '#') {
            while (i_ < text_.size() && text_[i_] != '\n') ++i_;
            return;
        }
        if (c == '"' || c == '\'') {
            skip_string(c);
            return;
        }
        ++i_;
        if (c == ' ' || c == '\t' || c == '\r') return;
        const bool first_on_line = line_start_;
        line_start_ = false;
        if (in_key_) {
            if (c == '[' && first_on_line && open_.empty()) {
                header();
            } else if (c == '}' && !open_.empty() && open_.back().table) {
                open_.pop_back();  // an empty inline table, or a trailing comma
                in_key_ = false;
            } else if (c == '.') {
                reach(key_base() + ++key_parts_);
            } else if (c == '=') {
                in_key_ = false;
                reach(key_base() + key_parts_);
            }
            return;
        }
        if (c == '[' || c == '{') {
            const std::size_t here = open_.empty()        ? table_depth_ + key_parts_
                                     : open_.back().table ? open_.back().depth + key_parts_
                                                          : open_.back().depth;
            const std::size_t inside = c == '[' ? here + 1 : here;
            open_.push_back({c == '{', inside});
            reach(inside);
            if (c == '{') begin_key();
        } else if ((c == ']' || c == '}') && !open_.empty()) {
            open_.pop_back();
        } else if (c == ',' && !open_.empty() && open_.back().table) {
            begin_key();
        }
    }

    void start_line() {
        line_start_ = true;
        begin_key();
    }

    void begin_key() {
        in_key_ = true;
        key_parts_ = 1;
    }

    // "[a.b]" or "[[a.b]]": the tables it names hold the keys below it.
    void header() {
        std::size_t depth = 1;
        if (i_ < text_.size() && text_[i_] == '[') {
            ++depth;  // an element of an array of tables
            ++i_;
        }
        while (i_ < text_.size() && text_[i_] != ']' && text_[i_] != '\n') {
            const char c = text_[i_];
            if (c == '"' || c == '\'') {
                skip_string(c);
                continue;
            }
            if (c == '.') reach(++depth);
            ++i_;
        }
        table_depth_ = depth;
        reach(depth);
        // The rest of the line (the closing brackets, a comment) names nothing.
        while (i_ < text_.size() && text_[i_] != '\n' && text_[i_] != '#') ++i_;
        in_key_ = false;
        key_parts_ = 0;
    }

    // From an opening quote to just past the closing one. A one-line string
    // ends at the end of the line, as the reader will refuse it there. A
    // multi-line one ends at the first run of three quotes, and up to two
    // more quotes right after it are still its text ("""a"""" is the text a").
    void skip_string(char quote) {
        const bool basic = quote == '"';
        const bool multi = quotes_at(quote) >= 3;
        i_ += multi ? 3 : 1;
        while (i_ < text_.size()) {
            const char c = text_[i_];
            if (basic && c == '\\') {
                if (i_ + 1 < text_.size() && text_[i_ + 1] == '\n') ++line_;
                i_ += 2;
                continue;
            }
            if (c == '\n') {
                if (!multi) return;
                ++line_;
            }
            if (c == quote) {
                const std::size_t run = multi ? quotes_at(quote) : 1;
                i_ += run;
                if (!multi || run >= 3) return;
                continue;
            }
            ++i_;
        }
    }

    // How many `quote`s start at the current place, counted up to five: a
    // multi-line string's close and the two quotes of its text it may carry.
    std::size_t quotes_at(char quote) const {
        std::size_t n = 0;
        while (n < 5 && i_ + n < text_.size() && text_[i_ + n] == quote) ++n;
        return n;
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t i_ = 0;
    std::size_t line_ = 1;
    bool too_deep_ = false;
    bool line_start_ = true;
    bool in_key_ = true;
    std::size_t key_parts_ = 1;    // parts of the key being read, or of the last one
    std::size_t table_depth_ = 0;  // of the tables the last header named
    std::vector<Open> open_;       // never deeper than the limit
};

}  // namespace

std::optional<std::string> settings_nesting_beyond(std::string_view text, std::size_t limit) {
    return NestingScan(text, limit).run();
}

}  // namespace qmx
