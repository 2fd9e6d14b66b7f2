// quillmex-cmd's input: JSON request lines, each answered by one JSON line,
// through the real command client with no broker connected. Every request
// line must be answered, and every line written must be one JSON value the
// page's reader takes, whatever bytes the request held.
//
// Input: the lines on standard input.
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_fixture.hpp"
#include "commands/command_client.hpp"
#include "fuzz_checks.hpp"

namespace {

using namespace qmx;
using namespace qmx::gui;

// The lines the client answers: all but those of blanks, tabs and CRs.
size_t request_lines(std::string_view input) {
    size_t count = 0;
    while (!input.empty()) {
        size_t end = input.find('\n');
        std::string_view line = input.substr(0, end);
        if (line.find_first_not_of(" \t\r") != std::string_view::npos) ++count;
        if (end == std::string_view::npos) break;
        input.remove_prefix(end + 1);
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input = fuzz::as_text(data, size);
    fuzz::install_memory_login();
    auto state = std::make_shared<GuiState>(std::nullopt, fuzz::settings_folder().hooks());
    std::istringstream in{std::string(input)};
    std::ostringstream out;
    run_command_client(in, out, state);

    size_t answers = 0;
    std::istringstream written(out.str());
    for (std::string line; std::getline(written, line);) {
        fuzz::require_page_json(line, "a line quillmex-cmd wrote is not one JSON value in UTF-8");
        if (!nlohmann::json::parse(line).contains("event")) ++answers;
    }
    fuzz::require(answers == request_lines(input), "a request line was not answered once", input);
    return 0;
}
