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

// Creates `folder` and every missing ancestor with mode 0700. Ancestors that
// exist are left as they are; `folder` itself, when it exists, is the user's
// own and open to others, is closed to them (best effort).
std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder);

// Writes `content` to `path` as a file only the user can read or write: a
// new one gets 0600, an existing one is set to it before it is written. A
// symbolic link at `path` is refused, never written through.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content);

// The whole content of a file. A folder fails on read ("Is a directory").
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// Replaces `path` with `content` so that a crash leaves either the old or
// the new file: a temporary file in the same folder, written and synced,
// then renamed over the old one. An existing file keeps its mode; a new one
// gets 0600. A symlink is followed, so the file it names is replaced.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

}  // namespace qmx
