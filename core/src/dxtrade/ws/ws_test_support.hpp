// Helpers shared by the stream tests: captured log lines, fixtures beside the
// tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dxtrade/ws/ws_message.hpp"

namespace qmx::test {

// Collects what is written to standard error while it lives.
class LogCapture {
public:
    LogCapture() { testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!taken_) testing::internal::GetCapturedStderr();
    }
    std::vector<std::string> lines() {
        taken_ = true;
        std::istringstream in(testing::internal::GetCapturedStderr());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

private:
    bool taken_ = false;
};

inline std::string read_fixture(const std::string& name) {
    auto path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The type of an Unhandled message, or "<kind N>" for any other kind.
inline std::string unhandled_type(const WsMessage& m) {
    if (auto* u = std::get_if<wsmsg::Unhandled>(&m)) return u->type;
    return "<kind " + std::to_string(m.index()) + ">";
}

}  // namespace qmx::test
