#include "config/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/number_text.hpp"
#include "base/try_assign.hpp"

namespace qmx {

std::string os_error_text(int err) {
    // strerrordesc_np ignores the locale (the web view sets one) and is thread-safe.
    const char* desc = strerrordesc_np(err);
    char num[16];
    auto r = std::to_chars(num, num + sizeof num, err);
    return std::string(desc ? desc : "Unknown error") + " (os error " + std::string(num, r.ptr) + ")";
}

namespace {

std::unexpected<std::string> os_failure(int err) { return std::unexpected(os_error_text(err)); }

// Closes the descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now, reporting the error a late write-back may show.
    int close() {
        int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }

private:
    int fd_;
};

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> create_private_folders(const std::filesystem::path& folder) {
    std::filesystem::path prefix;
    for (const auto& part : folder) {
        prefix /= part;
        if (part == prefix.root_path() || part.empty()) continue;
        if (::mkdir(prefix.c_str(), 0700) == 0) continue;
        int err = errno;
        struct stat st {};
        if (err == EEXIST && ::stat(prefix.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            err = ENOTDIR;  // a file stands where a folder of the path belongs
        }
        return os_failure(err);
    }
    // Settings and the journal live here: an older folder left open to
    // others is closed. Not through a link, and never a folder of another user.
    struct stat st {};
    if (!folder.empty() && ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        (void)::chmod(folder.c_str(), st.st_mode & 0700);
    return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) {
        int err = errno;
        struct stat st {};
        if (err == ELOOP && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
            return std::unexpected(path.string() + " is a symbolic link; it is not written through");
        return os_failure(err);
    }
    // The old file may be open to others; close it before a byte goes in.
    if (::fchmod(fd.get(), 0600) != 0) return os_failure(errno);
    if (::ftruncate(fd.get(), 0) != 0) return os_failure(errno);
    if (!write_all(fd.get(), content)) return os_failure(errno);
    if (::fsync(fd.get()) != 0) return os_failure(errno);
    if (fd.close() != 0) return os_failure(errno);
    return {};
}

namespace {

// The content of the opened `fd` when it is a regular file of at most
// `max_bytes`; `st` is what fstat told before a byte was read.
std::expected<std::string, std::string> read_regular_file(int fd, std::size_t max_bytes, struct stat& st) {
    if (::fstat(fd, &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
    const auto too_large = [&] { return std::unexpected("larger than " + decimal_text(max_bytes) + " bytes"); };
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return too_large();
    std::string content;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        // The file may grow while it is read.
        if (static_cast<std::size_t>(n) > max_bytes - content.size()) return too_large();
        content.append(buf, static_cast<std::size_t>(n));
    }
    return content;
}

// Non-blocking, so a FIFO or a device in the file's place cannot hold the
// start in open(); only a regular file is read. Links are followed, as the
// save follows them.
constexpr int READ_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

}  // namespace

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    Fd fd(::open(path.c_str(), READ_FLAGS));
    if (fd.get() < 0) return os_failure(errno);
    struct stat st {};
    return read_regular_file(fd.get(), max_bytes, st);
}

std::expected<void, std::string> replace_file_atomically(const std::filesystem::path& given, std::string_view content) {
    std::error_code ec;
    std::filesystem::path path = given;
    if (std::filesystem::is_symlink(given, ec)) {
        auto target = std::filesystem::weakly_canonical(given, ec);
        if (!ec) path = target;
    }
    std::filesystem::path folder = path.parent_path();
    // Appended, not `"." + name`: g++ 12 warns falsely on that form when optimising.
    std::string leaf = ".";
    leaf += path.filename().string();
    leaf += ".XXXXXX";
    std::string tmpl = (folder / leaf).string();
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');

    Fd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (fd.get() < 0) return os_failure(errno);
    const char* tmp = name.data();
    auto give_up = [&](int err) {
        ::unlink(tmp);
        return os_failure(err);
    };

    // Whatever mode the old file had, the new one is the user's alone:
    // settings lead to a login. mkostemp made it 0600; a umask cannot widen that.
    if (!write_all(fd.get(), content)) return give_up(errno);
    if (::fsync(fd.get()) != 0) return give_up(errno);
    if (fd.close() != 0) return give_up(errno);
    if (::rename(tmp, path.c_str()) != 0) return give_up(errno);

    // Make the rename itself durable; the new file is in place either way.
    Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

namespace {

std::optional<std::string> distrust_of(const struct stat& st, const std::filesystem::path& path,
                                       std::string_view what) {
    const std::string shown = path.string();
    const std::string head = "The settings " + std::string(what) + " " + shown;
    const std::string tail = "; the login is not sent on settings another user can change. ";
    if (st.st_uid != ::geteuid() && st.st_uid != 0)
        return head + " belongs to another user (uid " + decimal_text(st.st_uid) + ")" + tail +
               "Make it yours (chown) or remove it and save the settings again.";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return head + " can be written by other users" + tail + "Run: chmod go-w " + shown;
    return std::nullopt;
}

FileIdentity identity_of(const struct stat& st) {
    return FileIdentity{.device = st.st_dev,
                        .inode = st.st_ino,
                        .size = st.st_size,
                        .modified_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::filesystem::path folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// The settings folder, held open so the file is opened in the folder judged.
// The folder is judged first: its reason is the one to mend first.
struct OpenedFolder {
    Fd fd;
    std::optional<std::string> distrust;

    explicit OpenedFolder(const std::filesystem::path& file)
        : fd(::open(folder_of(file).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
        struct stat st {};
        if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0) distrust = distrust_of(st, folder_of(file), "folder");
    }
    // The folder's verdict, then the file's as fstat told it on its descriptor.
    JudgedFile judge(const std::filesystem::path& file, const struct stat& st) const {
        return JudgedFile{identity_of(st), distrust ? distrust : distrust_of(st, file, "file")};
    }
};

}  // namespace

JudgedFile judge_settings_file(const std::filesystem::path& path) {
    OpenedFolder folder(path);
    if (folder.fd.get() < 0) return {};
    Fd file(::openat(folder.fd.get(), path.filename().c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0) return JudgedFile{std::nullopt, folder.distrust};
    return folder.judge(path, st);
}

std::expected<JudgedRead, std::string> read_judged_file(const std::filesystem::path& path, std::size_t max_bytes) {
    OpenedFolder folder(path);
    if (folder.fd.get() < 0) return os_failure(errno);
    Fd file(::openat(folder.fd.get(), path.filename().c_str(), READ_FLAGS));
    if (file.get() < 0) return os_failure(errno);
    struct stat st {};
    std::string content;
    QMX_TRY_ASSIGN(content, read_regular_file(file.get(), max_bytes, st));
    return JudgedRead{std::move(content), folder.judge(path, st)};
}

std::optional<std::string> settings_distrust(const std::filesystem::path& settings_file) {
    return judge_settings_file(settings_file).distrust;
}

}  // namespace qmx
