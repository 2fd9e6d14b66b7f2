// Standard error collected while a test runs, readable at any time, for
// lines that other threads write after the call under test returned.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qmx::test {

// Points descriptor 2 at a temporary file and reads that file back on request. The constructor
// keeps a duplicate of the old descriptor and the destructor puts it back. The file is unlinked at
// once, so it lives only as long as its descriptors. Without a file, lines() is empty and
// wait_line runs to its timeout.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        char path[] = "/tmp/qmx-stderr-XXXXXX";
        file_ = ::mkstemp(path);
        if (file_ >= 0) {
            ::unlink(path);
            ::dup2(file_, STDERR_FILENO);
        }
    }
    ~StderrCapture() {
        // Flushed while descriptor 2 still leads to the file, so buffered text does not land on
        // the restored stream.
        std::fflush(stderr);
        if (saved_ >= 0) {
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
        }
        if (file_ >= 0) ::close(file_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    std::vector<std::string> lines() const {
        std::string text;
        char buf[4096];
        for (off_t at = 0;;) {
            // The descriptors share one file offset, which read would move under the writers;
            // pread leaves it alone.
            ssize_t n = ::pread(file_, buf, sizeof buf, at);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
            at += n;
        }
        std::istringstream in(text);
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    // True once a line starting with `prefix` was written, within `timeout`.
    bool wait_line(std::string_view prefix, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const {
        auto until = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            for (const auto& l : lines())
                if (l.starts_with(prefix)) return true;
            // Checked after the lines, so even a zero timeout looks once.
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    int saved_ = -1;
    int file_ = -1;
};

}  // namespace qmx::test
