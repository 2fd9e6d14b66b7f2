// What the DXtrade server answers over REST, through the broker's own
// readers: the login page and login answer, the symbol search, the
// instrument information, the order pre-check and the answer to a change. What they read must reach
// the page intact; every error text is UTF-8 whatever the answer's bytes,
// and an answer in UTF-8 gives log texts in UTF-8 (a quote of the answer is
// cut between characters, never inside one).
//
// Input: one byte choosing the reader, then the answer's text.
#include <cstdint>
#include <string>
#include <string_view>

#include "dxtrade/answer_readers.hpp"
#include "fuzz_checks.hpp"
#include "json/json_writer.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"

namespace {

using namespace qmx;

enum class Reader : uint8_t { LoginAnswer, LoginPage, Search, Instrument, PreCheck, ChangeAnswer, Count };

void require_error_text(const CoreError& error, std::string_view answer) {
    fuzz::require_page_text(error.display(), "an error text is not UTF-8", answer);
}

void read_search(std::string_view answer) {
    auto matches = read_search_answer(answer);
    if (!matches) return require_error_text(matches.error(), answer);
    std::string page;
    JsonWriter w(page);
    w.begin_array();
    for (const SymbolMatch& m : *matches) {
        w.begin_object();
        w.field("id").opt_string(m.id).field("symbol").opt_string(m.symbol);
        w.field("description").opt_string(m.description).field("type").opt_string(m.instrument_type);
        w.field("exchange").opt_string(m.exchange).field("tickSize");
        if (m.tick_size) {
            w.number(*m.tick_size);
        } else {
            w.null();
        }
        w.end_object();
    }
    w.end_array();
    fuzz::require_page_json(page, "the search matches are not valid JSON and UTF-8");
}

void read_instrument(std::string_view answer) {
    auto instrument = read_instrument_answer(answer);
    if (!instrument) return require_error_text(instrument.error(), answer);
    AppState state;
    state.instruments.push_back(std::move(*instrument));
    fuzz::require_page_json(serialize_app_state(state), "an instrument's page form is not valid JSON and UTF-8");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    auto reader = static_cast<Reader>(data[0] % static_cast<uint8_t>(Reader::Count));
    std::string_view answer = fuzz::as_text(data + 1, size - 1);
    const bool utf8_answer = fuzz::is_utf8_text(answer);

    switch (reader) {
        case Reader::LoginAnswer:
            if (auto login = read_login_answer(answer); !login) require_error_text(login.error(), answer);
            break;
        case Reader::LoginPage: {
            std::string token = read_login_page(answer);
            fuzz::require(token.find('"') == std::string::npos && answer.find(token) != std::string_view::npos,
                          "the login page's token is not a quoted piece of the page", answer);
            break;
        }
        case Reader::Search: read_search(answer); break;
        case Reader::Instrument: read_instrument(answer); break;
        case Reader::PreCheck: {
            std::string line = read_pre_check_answer(answer);
            if (utf8_answer) fuzz::require(fuzz::is_utf8_text(line), "the pre-check's log line is not UTF-8", answer);
            break;
        }
        case Reader::ChangeAnswer: {
            // The rest of the selector byte: typed as a page or as plain text.
            HttpAnswer typed;
            typed.body = std::string(answer);
            const bool html = data[0] / static_cast<uint8_t>(Reader::Count) % 2 != 0;
            typed.headers = {{"Content-Type", html ? "text/html" : "text/plain"}};
            if (auto change = check_change_answer(typed, ORDER_CHANGE); !change) {
                require_error_text(change.error(), answer);
            }
            break;
        }
        case Reader::Count: break;
    }
    return 0;
}
