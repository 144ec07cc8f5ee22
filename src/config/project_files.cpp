#include "config/project_files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

constexpr const char* invalid_component_message = "Project icon paths contain an invalid component";
constexpr const char* symlink_message = "Project icon paths cannot contain symbolic links";
constexpr const char* outside_root_message = "Project icon paths must remain inside the project root";

// Files are opened so that nothing can block or follow a link: a FIFO opens at once under
// O_NONBLOCK and is refused by the caller's fstat, and a terminal never becomes ours.
constexpr int file_open_flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

FileIdentity identity_of(const struct stat& info) {
    return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// O_NOFOLLOW only guards the last component, and a trailing "/" would make the kernel follow a
// link there, so the separators after the last name are dropped.
std::string without_trailing_separators(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

int open_path_handle(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The relative path split into names; "/" and "\" both separate. A root separator, a drive
// prefix, a leading "." or any ".." is refused; empty names and "." further in are dropped.
Result<std::vector<std::string>> relative_names(std::string_view relative) {
    std::vector<std::string> names;
    if (!relative.empty() && (relative.front() == '/' || relative.front() == '\\')) {
        return fail(invalid_component_message);
    }
    std::size_t at = 0;
    bool first = true;
    while (at <= relative.size()) {
        std::size_t next = relative.find_first_of("/\\", at);
        if (next == std::string_view::npos) next = relative.size();
        std::string_view part = relative.substr(at, next - at);
        if (first) {
            const bool drive = part.size() >= 2 && part[1] == ':' &&
                               ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
            if (part == "." || drive) return fail(invalid_component_message);
        }
        first = false;
        if (part == "..") return fail(invalid_component_message);
        if (!part.empty() && part != ".") names.emplace_back(part);
        at = next + 1;
    }
    return names;
}

std::string join_names(const std::vector<std::string>& names) {
    std::string joined;
    for (const std::string& name : names) {
        if (!joined.empty()) joined.push_back('/');
        joined += name;
    }
    return joined.empty() ? std::string(".") : joined;
}

Result<fs::path> canonicalize(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return fail(os_error_text(errno));
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

// Reads at most limit + 1 bytes so that growth past the limit is seen; the error is the bare
// system cause.
Result<std::string> read_at_most(int fd, std::size_t limit) {
    std::string content;
    char buffer[16384];
    while (content.size() <= limit) {
        std::size_t want = std::min(sizeof buffer, limit + 1 - content.size());
        ssize_t count = ::read(fd, buffer, want);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
    }
    return content;
}

}  // namespace

// --- ProjectFileSnapshot ------------------------------------------------------------------------

bool ProjectFileSnapshot::matches(const ProjectFileSnapshot& other) const {
    return matches(other.contents, other.identity());
}

bool ProjectFileSnapshot::matches(std::string_view bytes, const FileIdentity& other) const {
    return identity() == other && contents.size() == bytes.size() && contents == bytes;
}

// --- ProjectFileHandle --------------------------------------------------------------------------

ProjectFileHandle& ProjectFileHandle::operator=(ProjectFileHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

ProjectFileHandle::~ProjectFileHandle() {
    if (fd_ >= 0) ::close(fd_);
}

int ProjectFileHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

// --- primitives ---------------------------------------------------------------------------------

Result<FileIdentity> identify_open_file(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(os_error_text(errno));
    return identity_of(info);
}

Result<fs::path> resolve_open_file_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t count = ::readlink(link.c_str(), buffer.data(), buffer.size());
        if (count < 0) return fail("Could not resolve the open project file: " + os_error_text(errno));
        if (static_cast<std::size_t>(count) < buffer.size()) {
            return fs::path(std::string(buffer.data(), static_cast<std::size_t>(count)));
        }
        if (buffer.size() >= (std::size_t{1} << 20)) {
            return fail("Could not resolve the open project file: " + os_error_text(ENAMETOOLONG));
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool paths_equal_normalized(const fs::path& parent, const fs::path& child) {
    return platform::path_within(child.native(), parent.native());
}

Result<std::optional<fs::path>> resolve_project_root_path(const fs::path& final_root, std::string_view relative) {
    Result<fs::path> root = canonicalize(final_root);
    if (!root) return fail("Could not resolve the project root: " + root.error().message);
    Result<std::vector<std::string>> names = relative_names(relative);
    if (!names) return tl::unexpected(names.error());
    fs::path so_far = *root;
    for (const std::string& name : *names) {
        so_far /= name;
        struct stat info {};
        if (::lstat(so_far.c_str(), &info) != 0) {
            int error = errno;
            if (error == ENOENT || error == ENOTDIR) return std::optional<fs::path>();
            return fail("Could not inspect " + so_far.string() + ": " + os_error_text(error));
        }
        if (S_ISLNK(info.st_mode)) return fail(symlink_message);
    }
    Result<fs::path> complete = canonicalize(so_far);
    if (!complete) return fail("Could not resolve " + so_far.string() + ": " + complete.error().message);
    if (!paths_equal_normalized(*root, *complete)) return fail(outside_root_message);
    return std::optional<fs::path>(std::move(*complete));
}

Result<ProjectRoot> ProjectRoot::open(const fs::path& root) {
    ProjectRoot out;
    out.path_ = root;
    const std::string text = without_trailing_separators(root);
    int fd = open_path_handle(text);
    if (fd < 0) return fail("Could not open the project root: " + os_error_text(errno));
    out.handle_ = ProjectFileHandle(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail("Could not inspect the open project root: " + os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail("The project root must be a regular directory");
    out.identity_ = identity_of(info);
    Result<fs::path> final_path = resolve_open_file_path(fd);
    if (!final_path) return tl::unexpected(final_path.error());
    Result<fs::path> canonical = canonicalize(*final_path);
    if (!canonical) return fail("Could not resolve the project root: " + canonical.error().message);
    out.final_path_ = std::move(*canonical);
    return out;
}

Result<std::optional<ProjectFileHandle>> ProjectRoot::open_file(std::string_view relative) const {
    Result<std::vector<std::string>> names = relative_names(relative);
    if (!names) return tl::unexpected(names.error());
    const std::string joined = join_names(*names);

    // One system call for the usual case of an absent file: the kernel refuses any link on the
    // way (ELOOP) and any escape from the root (EXDEV) while it resolves.
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(file_open_flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long opened;
    do {
        opened = ::syscall(SYS_openat2, handle_.fd(), joined.c_str(), &how, sizeof how);
    } while (opened < 0 && errno == EINTR);

    // A socket cannot be opened for reading (ENXIO); a handle on the name itself lets the caller
    // see what it is and refuse it like any other special file.
    if (opened < 0 && errno == ENXIO) {
        struct open_how path_how = how;
        path_how.flags = static_cast<std::uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC);
        do {
            opened = ::syscall(SYS_openat2, handle_.fd(), joined.c_str(), &path_how, sizeof path_how);
        } while (opened < 0 && errno == EINTR);
    }

    ProjectFileHandle file;
    if (opened >= 0) {
        file = ProjectFileHandle(static_cast<int>(opened));
    } else {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return std::optional<ProjectFileHandle>();
        if (error == ELOOP) return fail(symlink_message);
        if (error == EXDEV) return fail(outside_root_message);
        if (error != ENOSYS && error != EPERM) {
            return fail("Could not open " + (final_path_ / joined).string() + ": " + os_error_text(error));
        }
        // A kernel or sandbox without openat2: walk the components one by one instead.
        Result<std::optional<fs::path>> resolved = resolve_project_root_path(final_path_, relative);
        if (!resolved) return tl::unexpected(resolved.error());
        if (!*resolved) return std::optional<ProjectFileHandle>();
        int fd;
        do {
            fd = ::open((*resolved)->c_str(), file_open_flags);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0 && errno == ENXIO) fd = ::open((*resolved)->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int open_error = errno;
            if (open_error == ENOENT || open_error == ENOTDIR) return std::optional<ProjectFileHandle>();
            if (open_error == ELOOP) return fail(symlink_message);
            return fail("Could not open " + (*resolved)->string() + ": " + os_error_text(open_error));
        }
        file = ProjectFileHandle(fd);
    }

    // The root is reopened by its path: a folder swapped in at the same path has another identity.
    {
        ProjectFileHandle again(open_path_handle(without_trailing_separators(path_)));
        if (!again.valid()) return fail("Could not revalidate the project root: " + os_error_text(errno));
        Result<FileIdentity> now = identify_open_file(again.fd());
        if (!now) return fail("Could not revalidate the project root: " + now.error().message);
        if (!(*now == identity_)) return fail("The project root changed while its files were inspected");
    }

    Result<fs::path> root_final = resolve_open_file_path(handle_.fd());
    if (!root_final) return tl::unexpected(root_final.error());
    Result<fs::path> file_final = resolve_open_file_path(file.fd());
    if (!file_final) return tl::unexpected(file_final.error());
    if (!paths_equal_normalized(*root_final, *file_final)) return fail(outside_root_message);
    return std::optional<ProjectFileHandle>(std::move(file));
}

Result<std::optional<ProjectFileHandle>> open_project_root(const fs::path& root, std::string_view relative) {
    Result<ProjectRoot> opened = ProjectRoot::open(root);
    if (!opened) return tl::unexpected(opened.error());
    return opened->open_file(relative);
}

Result<std::optional<std::string>> open_bounded_project_file(const ProjectRoot& root, std::string_view relative,
                                                             std::size_t limit) {
    Result<std::optional<ProjectFileHandle>> file = root.open_file(relative);
    if (!file) return tl::unexpected(file.error());
    if (!*file) return std::optional<std::string>();
    const std::string shown = (root.path() / fs::path(std::string(relative))).string();
    struct stat info {};
    if (::fstat((*file)->fd(), &info) != 0) {
        return fail("Could not inspect the open file " + shown + ": " + os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail(shown + " must be a bounded regular file");
    }
    Result<std::string> bytes = read_at_most((*file)->fd(), limit);
    if (!bytes) return fail("Could not read " + shown + ": " + bytes.error().message);
    if (bytes->size() > limit) {
        return fail(shown + " exceeds the " + std::to_string(limit) + " byte size limit");
    }
    return std::optional<std::string>(std::move(*bytes));
}

Result<std::optional<std::string>> open_bounded_project_file(const fs::path& root, std::string_view relative,
                                                             std::size_t limit) {
    Result<ProjectRoot> opened = ProjectRoot::open(root);
    if (!opened) return tl::unexpected(opened.error());
    return open_bounded_project_file(*opened, relative, limit);
}

Result<std::optional<ProjectFileSnapshot>> inspect_project_file_identity(const fs::path& root,
                                                                         std::string_view relative,
                                                                         std::string_view label) {
    const std::string name(label);
    Result<std::optional<ProjectFileHandle>> file = open_project_root(root, relative);
    if (!file) return tl::unexpected(file.error());
    if (!*file) return std::optional<ProjectFileSnapshot>();
    const int fd = (*file)->fd();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail("Could not inspect " + name + ": " + os_error_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(name + " must be a regular file");
    const std::string too_large =
        name + " exceeds the " + std::to_string(project_config_size_limit) + " byte size limit";
    if (static_cast<std::uint64_t>(info.st_size) > project_config_size_limit) return fail(too_large);
    Result<std::string> bytes = read_at_most(fd, project_config_size_limit);
    if (!bytes) return fail("Could not read " + name + ": " + bytes.error().message);
    if (bytes->size() > project_config_size_limit) return fail(too_large);
    ProjectFileSnapshot snapshot;
    snapshot.contents = std::move(*bytes);
    snapshot.file_index = static_cast<std::uint64_t>(info.st_ino);
    snapshot.volume_serial_number = static_cast<std::uint64_t>(info.st_dev);
    snapshot.attributes = static_cast<std::uint32_t>(info.st_mode);
    return std::optional<ProjectFileSnapshot>(std::move(snapshot));
}

Result<std::optional<ProjectFileSnapshot>> verify_project_file_identity(const fs::path& root,
                                                                        const fs::path& target,
                                                                        std::string_view label) {
    const std::string name(label);
    std::vector<std::string_view> parts = platform::path_components(target.native());
    if (parts.empty()) return fail(name + " left the project root");
    std::string_view last = parts.back();
    parts.pop_back();
    if (parts != platform::path_components(root.native())) return fail(name + " left the project root");
    if (last == "/" || last == "..") return fail(name + " has no file name");
    return inspect_project_file_identity(root, last, label);
}

Result<FileIdentity> check_project_directory_identity(const fs::path& folder) {
    const std::string shown = folder.string();
    constexpr const char* changed = "The local project folder changed or is unavailable";
    const std::string text = without_trailing_separators(folder);
    struct stat info {};
    if (::lstat(text.c_str(), &info) != 0) return fail("Could not inspect " + shown + ": " + os_error_text(errno));
    if (!S_ISDIR(info.st_mode)) return fail(changed);
    ProjectFileHandle handle(open_path_handle(text));
    if (!handle.valid()) return fail("Could not open " + shown + ": " + os_error_text(errno));
    struct stat opened {};
    if (::fstat(handle.fd(), &opened) != 0) return fail("Could not inspect " + shown + ": " + os_error_text(errno));
    if (!S_ISDIR(opened.st_mode)) return fail(changed);
    return identity_of(opened);
}

Status capture_project_config_target(const fs::path& root, const FileIdentity& expected_root,
                                     const std::optional<ProjectFileSnapshot>& expected_config) {
    const std::string suffix = " changed while Vantorel was preparing the project configuration update";
    Result<FileIdentity> identity = check_project_directory_identity(root);
    if (!identity) return tl::unexpected(identity.error());
    if (!(*identity == expected_root)) return fail(root.string() + suffix);
    Result<std::optional<ProjectFileSnapshot>> current =
        inspect_project_file_identity(root, ".vantorel.yaml", ".vantorel.yaml");
    if (!current) return tl::unexpected(current.error());
    const bool same = expected_config ? (*current && expected_config->matches(**current)) : !*current;
    if (!same) return fail(root.string() + "/.vantorel.yaml" + suffix);
    return {};
}

}  // namespace vantorel
