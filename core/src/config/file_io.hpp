// File-system steps of the settings file, each failing with the system's
// reason text ("No such file or directory (os error 2)").
#pragma once

#include <expected>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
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

// The whole content of a regular file of at most `max_bytes` bytes. A
// folder fails ("Is a directory"), so does anything else that is not a
// regular file (a FIFO, a device), without waiting on it.
std::expected<std::string, std::string> read_whole_file(
    const std::filesystem::path& path, std::size_t max_bytes = std::numeric_limits<std::size_t>::max());

// Replaces `path` with `content` so that a crash leaves either the old or
// the new file: a temporary file in the same folder, written and synced,
// then renamed over the old one. The file is 0600 afterwards, whatever
// mode the old one had. A symlink is followed, so the file it names is replaced.
std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& path, std::string_view content);

// Which file a path led to and what it held then. Another file in its
// place, or the same file written since, is a different identity.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A settings file as judged on the descriptors opened for it: the file and
// the folder it was opened in.
struct JudgedFile {
    std::optional<FileIdentity> identity;  // none: no file there
    // Why its settings must not lead to a login, as settings_distrust words it.
    std::optional<std::string> distrust;

    bool operator==(const JudgedFile&) const = default;
};

// The settings file at `path` judged without being read.
JudgedFile judge_settings_file(const std::filesystem::path& path);

// The content of the settings file at `path`, read as read_whole_file reads
// and judged on the very descriptors it was read through.
struct JudgedRead {
    std::string content;
    JudgedFile judged;
};
std::expected<JudgedRead, std::string> read_judged_file(const std::filesystem::path& path, std::size_t max_bytes);

// Why the settings in `settings_file` must not lead to a login: the file or
// its folder belongs to another user, or users other than its owner may
// write to it (as ssh judges its files). The text names the path and the
// fix. None when both are the user's (or root's) and closed to others' writes;
// a file or folder that is not there is no reason.
std::optional<std::string> settings_distrust(const std::filesystem::path& settings_file);

}  // namespace qmx
