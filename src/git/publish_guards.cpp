#include "git/publish_guards.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

bool is_special(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

// Told by its number, which the kernel fixes (character device 1:3) wherever its node lies,
// rather than by a read: opening a device can act on it (a tape rewinds, a watchdog arms), and
// one empty read does not say the next is empty too (a terminal).
bool is_null_device(const struct stat& info) {
    return S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
}

Status refuse(const fs::path& path) {
    return fail(path.string() +
                " is a named pipe, socket or device; Vantorel will not publish this folder");
}

Status inspect_failure(const fs::path& path, int error) {
    return fail("Could not inspect " + path.string() + " before publishing: " +
                platform::os_error_text(error));
}

bool is_git_input_name(std::string_view name) {
    return name == ".gitignore" || name == ".gitattributes";
}

// The files Git opens inside `.git` while it stages or compares; followed when they are links,
// as Git follows them.
Status check_git_dir_inputs(int git_dir_fd, const fs::path& git_dir) {
    for (std::string_view name : {std::string_view("info/exclude"), std::string_view("info/attributes")}) {
        struct stat info {};
        if (::fstatat(git_dir_fd, std::string(name).c_str(), &info, 0) != 0) continue;
        if (is_special(info.st_mode)) return refuse(git_dir / name);
    }
    return {};
}

// Walks one open folder; takes the descriptor.
Status walk(int dir_fd, const fs::path& path) {
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(dir_fd);
        return inspect_failure(path, error);
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return inspect_failure(path, errno);
            return {};
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        mode_t type = 0;
        switch (entry->d_type) {
            case DT_DIR: type = S_IFDIR; break;
            case DT_REG: type = S_IFREG; break;
            case DT_LNK: type = S_IFLNK; break;
            case DT_FIFO: type = S_IFIFO; break;
            case DT_SOCK: type = S_IFSOCK; break;
            case DT_CHR: type = S_IFCHR; break;
            case DT_BLK: type = S_IFBLK; break;
            default: {
                struct stat info {};
                if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (errno == ENOENT) continue;
                    return inspect_failure(path / name, errno);
                }
                type = info.st_mode & S_IFMT;
            }
        }
        if (is_git_input_name(name) && is_special(type)) return refuse(path / name);
        if (!S_ISDIR(type) || name == ".git") continue;
        const int child = ::openat(::dirfd(dir), entry->d_name,
                                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (child < 0) {
            // Gone meanwhile, or not listable: Git cannot read anything in it either.
            if (errno == ENOENT || errno == EACCES || errno == EPERM || errno == ELOOP ||
                errno == ENOTDIR) {
                continue;
            }
            return inspect_failure(path / name, errno);
        }
        if (auto inner = walk(child, path / name); !inner) return inner;
    }
}

// A setting's answer is one short path; a Git that cannot give it within this time is itself
// waiting on something (its own configuration file, say).
constexpr std::uint64_t kUserFileSettingLimit = 64 * 1024;
constexpr std::chrono::seconds kUserFileSettingTimeout{30};

// The path Git reads for `kind` when `base` runs (an empty value names nothing), or the default
// when it is unset. Relative values are taken against the folder.
Result<std::optional<fs::path>> user_git_file_path(GitCommand base, const fs::path& folder,
                                                   UserGitFile kind) {
    const bool ignore = kind == UserGitFile::ignore;
    base.arg("config").arg("--path").arg("--get").arg(ignore ? "core.excludesFile" : "core.attributesFile");
    const std::string context = ignore ? "Could not inspect the user's Git ignore rules"
                                       : "Could not inspect the user's Git attributes";
    // Git answers 1, printing nothing, when the setting is unset; a set value ends in a line feed.
    auto answer = run_git_bounded(std::move(base),
                                  BoundedRun{kUserFileSettingLimit, kUserFileSettingTimeout, 1, context});
    if (!answer) return tl::unexpected(answer.error());
    if (answer->empty()) return default_user_git_file(kind);
    const std::string text = git_stdout_path(*answer);
    if (text.empty()) return std::optional<fs::path>();
    return std::optional<fs::path>(resolve_git_output_path(folder, text));
}

// A sparse listing names at most this many paths in its sentence.
constexpr std::size_t kSparsePathsShown = 10;
constexpr std::uint64_t kSparseListingLimit = 16 * 1024 * 1024;
constexpr std::chrono::seconds kSparseListingTimeout{300};

// The paths after Git's words "… so will not be\nupdated in the index:", one a line, up to its
// advice (switched off, but a hint line is never a path).
std::vector<std::string> sparse_listing_paths(std::string_view err) {
    constexpr std::string_view header = "updated in the index:\n";
    std::vector<std::string> paths;
    const std::size_t at = err.find(header);
    if (at == std::string_view::npos) return paths;
    std::string_view rest = err.substr(at + header.size());
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.starts_with("hint:")) break;
        if (!line.empty()) paths.push_back(replace_invalid_utf8(line));
    }
    return paths;
}

}  // namespace

Result<std::optional<std::string>> sparse_checkout_refusal(GitCommand base, const fs::path& index_file) {
    // Git's own words are read, so they are to be the untranslated ones.
    base.env("LC_ALL", "C");
    base.arg("-c").arg("advice.updateSparsePath=false").arg("-c").arg("core.autocrlf=false");
    base.arg("add").arg("-A").arg("--dry-run");
    // The words are on standard error; the dry run's line for every file, on standard output,
    // would put a large work tree past the limit.
    base.out = GitCommand::Stream::null;
    auto ended = run_git_bounded_to_exit(
        std::move(base), BoundedRun{kSparseListingLimit, kSparseListingTimeout, std::nullopt,
                                    "Could not check the staging against the sparse-checkout definition",
                                    fs::path(index_file.string() + ".lock")});
    if (!ended) return tl::unexpected(ended.error());
    // Any other failure of the dry run is the staging's own to report.
    if (WEXITSTATUS(ended->exit_status) == 0) return std::nullopt;
    const std::vector<std::string> paths = sparse_listing_paths(ended->err);
    if (paths.empty()) return std::nullopt;
    std::string text = "Files outside the sparse-checkout definition cannot be published: ";
    for (std::size_t i = 0; i < paths.size() && i < kSparsePathsShown; ++i) {
        if (i > 0) text += ", ";
        text += paths[i];
    }
    if (paths.size() > kSparsePathsShown) {
        text += " (and " + std::to_string(paths.size() - kSparsePathsShown) + " more)";
    }
    return text;
}

std::optional<fs::path> default_user_git_file(UserGitFile kind) {
    const char* leaf = kind == UserGitFile::ignore ? "ignore" : "attributes";
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg != nullptr && xdg[0] != '\0') return fs::path(xdg) / "git" / leaf;
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') return fs::path(home) / ".config" / "git" / leaf;
    return std::nullopt;
}

std::string user_git_file_label(const fs::path& path, UserGitFile kind) {
    return kind == UserGitFile::ignore
               ? "The user's Git ignore file " + shown_path_text(path) + " (core.excludesFile)"
               : "The user's Git attributes file " + shown_path_text(path) + " (core.attributesFile)";
}

Status refuse_special_user_git_file(const fs::path& path, UserGitFile kind) {
    // Followed as Git follows it. Git takes an ignore file's rules by its size, which a device
    // gives as 0, so every device passes there. Attributes it reads to their end: the null device
    // ends at once, any other device may never end (/dev/zero is one endless line) and is
    // refused as a pipe is.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    const bool endless_device = kind == UserGitFile::attributes &&
                                (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) && !is_null_device(info);
    if (S_ISFIFO(info.st_mode) || endless_device) {
        return fail(user_git_file_label(path, kind) +
                    " is not a regular file; Git opens a pipe or device there and waits on it, so Vantorel "
                    "will not publish this folder");
    }
    // Git reads a directory as attributes that say nothing and passes over a socket with a
    // warning; as an ignore file either one makes it stop at once.
    if (kind == UserGitFile::ignore && (S_ISDIR(info.st_mode) || S_ISSOCK(info.st_mode))) {
        return fail(user_git_file_label(path, kind) + " is a " +
                    (S_ISDIR(info.st_mode) ? "directory" : "socket") +
                    ", not a file of ignore rules; Git stops there, so Vantorel will not publish this folder");
    }
    return {};
}

Status refuse_blocking_user_git_files(GitCommand base, const fs::path& folder) {
    for (UserGitFile kind : {UserGitFile::ignore, UserGitFile::attributes}) {
        auto path = user_git_file_path(base, folder, kind);
        if (!path) return tl::unexpected(path.error());
        if (!*path) continue;
        if (auto refused = refuse_special_user_git_file(**path, kind); !refused) return refused;
    }
    return {};
}

Status refuse_blocking_user_git_files(const fs::path& folder) {
    GitCommand command = read_only_git_command(folder);
    // A folder without Git is not to take the settings of a repository above it: the repository
    // that the publish makes for it has none of its own.
    command.env("GIT_CEILING_DIRECTORIES", folder.parent_path().string());
    return refuse_blocking_user_git_files(std::move(command), folder);
}

Status refuse_blocking_git_inputs(const fs::path& folder) {
    const int top = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (top < 0) return inspect_failure(folder, errno);
    const int git_dir = ::openat(top, ".git", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (git_dir >= 0) {
        Status inputs = check_git_dir_inputs(git_dir, folder / ".git");
        ::close(git_dir);
        if (!inputs) {
            ::close(top);
            return inputs;
        }
    }
    return walk(top, folder);
}

std::string git_alternate_entry(const std::string& path, char separator) {
    if (path.find(separator) == std::string::npos && !path.starts_with('"')) return path;
    return git_c_quoted(path);
}

std::string git_c_quoted(const std::string& path) {
    std::string quoted = "\"";
    for (unsigned char c : path) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\a': quoted += "\\a"; break;
            case '\b': quoted += "\\b"; break;
            case '\t': quoted += "\\t"; break;
            case '\n': quoted += "\\n"; break;
            case '\v': quoted += "\\v"; break;
            case '\f': quoted += "\\f"; break;
            case '\r': quoted += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char octal[5];
                    std::snprintf(octal, sizeof octal, "\\%03o", c);
                    quoted += octal;
                } else {
                    quoted += static_cast<char>(c);
                }
        }
    }
    quoted += '"';
    return quoted;
}

}  // namespace vantorel
