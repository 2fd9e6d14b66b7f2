// The DXtrade stream from the socket's text frames to the page: frames (the
// input cut at every newline) go through the frame splitter, envelope reader
// and dispatcher, become broker events, change the account state, and every
// changed state is encoded as the page will receive it.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dxtrade/ws/broker_events.hpp"
#include "dxtrade/ws/frame_splitter.hpp"
#include "fuzz_checks.hpp"
#include "model/app_state.hpp"
#include "model/page_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qmx;
    constexpr char FRAME_END = '\n';
    std::string_view input = fuzz::as_text(data, size);

    FrameSplitter splitter;
    AppState state;
    std::vector<BrokerEvent> events;
    std::string page;
    while (true) {
        size_t end = input.find(FRAME_END);
        std::string_view frame = input.substr(0, end);
        bool changed = false;
        ParsedFrame parsed = splitter.parse_frame(frame);
        for (WsMessage& message : parsed.messages) {
            events.clear();
            append_broker_events(std::move(message), events);
            for (BrokerEvent& e : events) changed = state.apply_update(std::move(e)) || changed;
        }
        if (changed) {
            page.clear();
            serialize_app_state(state, page);
            fuzz::require_page_json(page, "the page's account state is not valid JSON and UTF-8");
        }
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return 0;
}
