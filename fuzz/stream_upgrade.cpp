// What a server answers to the stream's WebSocket upgrade, and to the
// upgrades its redirects lead to, served on 127.0.0.1 to the session's real
// stream socket: the upgrade must end within its bound, follow at most its
// redirects, every error text, whatever the server's bytes, must be UTF-8
// and reach the page intact, and an HTTP error names a status a server gave.
//
// Input: the answers to the first, second, ... upgrade request, each as the
// bytes sent on its connection, separated by a line "====". A redirect to a
// path on the same server meets the next answer; past the last one the
// connection closes unanswered.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dxtrade/ws/stream_socket.hpp"
#include "fuzz_checks.hpp"
#include "loopback.hpp"

namespace {

using namespace qmx;
using namespace std::chrono_literals;

constexpr std::string_view SEPARATOR = "\n====\n";
constexpr int MAX_REDIRECTS = 3;

std::vector<std::string_view> split_answers(std::string_view input) {
    std::vector<std::string_view> out;
    for (;;) {
        size_t at = input.find(SEPARATOR);
        out.push_back(input.substr(0, at));
        if (at == std::string_view::npos) return out;
        input.remove_prefix(at + SEPARATOR.size());
    }
}

// "HTTP error: 403 ..." quotes the status of one of the answers.
bool status_of_an_answer(std::string_view error, const std::vector<std::string_view>& answers) {
    constexpr std::string_view said = "HTTP error: ";
    if (!error.starts_with(said)) return true;
    auto number = [](std::string_view text) {
        unsigned v = 0;
        bool read = std::from_chars(text.data(), text.data() + text.size(), v).ec == std::errc{};
        return read ? std::optional<unsigned>(v) : std::nullopt;
    };
    auto status = number(error.substr(said.size()));
    // "HTTP/1.1 " and three digits open a status line.
    for (std::string_view answer : answers)
        if (answer.size() >= 12 && number(answer.substr(9, 3)) == status) return true;
    return false;
}

// One connection after another, each answered with the next answer and closed.
void serve(int listener, const std::vector<std::string_view>& answers, std::atomic<int>& upgrades,
           std::atomic<bool>& done) {
    while (!done) {
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) continue;
        if (!done && fuzz::read_request(fd)) {
            size_t i = static_cast<size_t>(upgrades++);
            if (i < answers.size()) fuzz::send_all(fd, answers[i].data(), answers[i].size());
        }
        ::close(fd);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const fuzz::Loopback loopback;
    std::string_view input = fuzz::as_text(data, size);
    const std::vector<std::string_view> answers = split_answers(input);

    std::atomic<int> upgrades{0};
    std::atomic<bool> done{false};
    std::thread server([&] { serve(loopback.listener, answers, upgrades, done); });
    {
        StreamOpenRequest request;
        request.url = "ws://127.0.0.1:" + std::to_string(loopback.port) +
                      "/client/connector?X-Atmosphere-tracking-id=0";
        request.host_header = "127.0.0.1:" + std::to_string(loopback.port);
        request.max_redirects = MAX_REDIRECTS;
        request.handshake_timeout = 2000ms;
        request.close_timeout = 100ms;
        auto opened = StreamSocket::open(request);
        fuzz::require(upgrades <= MAX_REDIRECTS + 1, "the upgrade followed more redirects than its bound", input);
        if (!opened) {
            fuzz::require_page_text(opened.error().display(), "an upgrade error text is not UTF-8", input);
            fuzz::require(status_of_an_answer(opened.error().text, answers),
                          "an upgrade error names a status no server gave", input);
        } else {
            (*opened)->set_read_timeout(10ms);
            StreamRead first = (*opened)->read();
            if (first.kind == StreamRead::Kind::Failed)
                fuzz::require_page_text(first.error, "a stream read error is not UTF-8", input);
        }
    }
    done = true;
    loopback.knock();
    server.join();
    return 0;
}
