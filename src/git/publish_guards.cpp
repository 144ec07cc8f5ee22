#include "git/publish_guards.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string_view>

#include "platform/fs.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

bool is_special(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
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

}  // namespace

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
