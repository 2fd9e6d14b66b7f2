// File-system steps of the settings file, each failing with the system's
// reason text ("No such file or directory (os error 2)").
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qmx {

// strerror's English text for errno `err`, then " (os error N)".
std::string os_error_text(int err);

// Creates `folder` and every missing ancestor with mode 0700; folders that
// exist are left as they are.
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// The whole content of a file. A folder fails on read ("Is a directory").
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a crash leaves either the old or
// the new file: a temporary file in the same folder, written and synced,
// then renamed over the old one. An existing file keeps its mode; a new one
// gets 0600. A symlink is followed, so the file it names is replaced.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace qmx
