/*
 * Turns a workspace root and a folder name into a checked path, and reads facts about folders: an
 * identity digest, a README file and GitHub remotes. resolve_local_project_folder takes the root
 * as given, so resolve_workspace_root_path has to run first and supply it. The folder step refuses
 * bad names before it touches the disk, then names the listing cannot tell apart, then looks at
 * the entry itself. Calls share no state, so a result describes the disk at the moment of its
 * lookup.
 */
#include "workspace/folders.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <array>
#include <cerrno>

#include <sodium.h>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "workspace/revision.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Shifting instead of copying memory gives the same bytes on any host: 0x0102 as 32 bits becomes
// 02 01 00 00. Callers name the type, which fixes the width written.
template <class Unsigned>
void append_le(std::string& out, Unsigned value) {
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// Closes a descriptor on every path out of a scope.
class FdGuard {
public:
    explicit FdGuard(int fd) : fd_(fd) {}
    ~FdGuard() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same number twice, and by then it might belong to another open file.
    FdGuard(const FdGuard&) = delete;
    FdGuard& operator=(const FdGuard&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// UTF-8 of U+FFFD, the listing's stand-in for each ill-formed sequence of a name.
constexpr std::string_view kListedReplacementCharacter = "\xEF\xBF\xBD";

// Whether the folder counts as a project row of the listing: a hidden name only as a repository.
bool listed_as_project(const fs::path& root_path, const RootDirectoryEntry& entry) {
    if (!entry.name.starts_with('.')) return true;
    struct stat git {};
    return ::stat((root_path / entry.raw_name / ".git").c_str(), &git) == 0;
}

// Refuses a name that the root's listing shows for two folders or more.
Status check_name_lists_one_folder(const fs::path& root_path, std::string_view folder) {
    if (!may_name_several_listed_folders(folder)) return {};
    auto listing = list_root_directories(root_path);
    if (!listing) {
        return fail("Could not read " + root_path.string() + ": " +
                    platform::os_error_text(listing.error().error_number));
    }
    std::size_t shown = 0;
    // A folder named by the bytes "a\xFF" and one really named "a" plus U+FFFD are listed alike,
    // so shown reaches 2 and the name is refused. A count of 0 or 1 passes, and the caller's lstat
    // then decides whether the joined path exists.
    for (const RootDirectoryEntry& entry : *listing) {
        if (entry.name == folder && listed_as_project(root_path, entry)) ++shown;
    }
    if (shown > 1) {
        // Renaming a folder really named so would leave the other still unreachable by its name.
        return fail("Two folders of workspace root " + root_path.string() + " show as " +
                    std::string(folder) +
                    ": rename a folder whose name is not valid UTF-8 and try again");
    }
    return {};
}

}  // namespace

bool may_name_several_listed_folders(std::string_view folder) {
    return folder.find(kListedReplacementCharacter) != std::string_view::npos;
}

bool is_ordinary_folder_name(std::string_view folder) {
    if (folder.empty() || folder == "." || folder == "..") return false;
    return folder.find('/') == std::string_view::npos && folder.find('\0') == std::string_view::npos;
}

Result<fs::path> resolve_workspace_root_path(const WorkspaceRoot& root) {
    // Opened, the path would end at the NUL and lead to another folder.
    if (root.path.find('\0') != std::string::npos) {
        return fail("Workspace " + root.label +
                    " has a path holding a NUL character; reselect it in workspace settings");
    }
    auto canonical = platform::canonical_path(fs::path(root.path));
    if (!canonical) {
        return fail("Workspace " + root.label + " is unavailable at " + root.path + ": " +
                    canonical.error().message);
    }
    if (!canonical->is_directory) {
        return fail("Workspace " + root.label + " is not a directory at " + canonical->path.string());
    }
    // A stored /srv/builds that is now a link to /data/builds opens as /data/builds and is refused
    // here, even though it is a directory.
    if (!platform::paths_equal(canonical->path.native(), root.path)) {
        return fail("Workspace " + root.label + " changed location; reselect it in workspace settings");
    }
    return canonical->path;
}

Result<fs::path> resolve_local_project_folder(const fs::path& root_path, std::string_view folder) {
    // This has to precede the join: an absolute right-hand side such as "/etc" would replace
    // root_path, and ".." would lead above it. It also rules out the empty name, on which
    // name.front() below would be undefined.
    if (!is_ordinary_folder_name(folder)) return fail("Invalid folder name");
    if (auto single = check_name_lists_one_folder(root_path, folder); !single) {
        return tl::unexpected(single.error());
    }
    const std::string name(folder);
    fs::path project = root_path / name;

    struct stat info {};
    if (::lstat(project.c_str(), &info) != 0) return fail("No such local project folder: " + name);
    if (!S_ISDIR(info.st_mode)) {
        return fail("Project folders must be real directories inside the builds directory");
    }
    if (name.front() == '.') {
        // A hidden folder counts as a project only when it is a repository (or linked worktree).
        struct stat git {};
        fs::path git_entry = project / ".git";
        // Unlike the lstat above, stat follows a link, so a `.git` linked to a directory or file
        // elsewhere counts.
        bool present = ::stat(git_entry.c_str(), &git) == 0 && (S_ISDIR(git.st_mode) || S_ISREG(git.st_mode));
        if (!present) return fail("Hidden project folders must be Git repositories");
    }
    return project;
}

std::string directory_identity_digest(const DirectoryIdentityFields& fields) {
    std::string bytes;
    // The order and widths are part of the identity: changing them would make digests computed
    // earlier stop matching.
    append_le<std::uint64_t>(bytes, 1);
    append_le<std::uint64_t>(bytes, fields.device);
    append_le<std::uint64_t>(bytes, fields.inode);
    // An unknown birth time is left out, not written as zero, so it cannot be confused with a
    // birth at second 0. Seconds before 1970 keep their two's complement bits: -1 becomes eight FF
    // bytes.
    if (fields.birth) {
        append_le<std::uint64_t>(bytes, static_cast<std::uint64_t>(fields.birth->seconds));
        append_le<std::uint32_t>(bytes, fields.birth->nanoseconds);
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return hex_lower_string(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::optional<std::string> directory_identity(const fs::path& path) {
    // O_PATH follows links and opens nothing for reading, so a pipe or device cannot block here.
    FdGuard fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::nullopt;

    DirectoryIdentityFields fields;
    fields.device = static_cast<std::uint64_t>(info.st_dev);
    fields.inode = static_cast<std::uint64_t>(info.st_ino);
    // Asked through the same descriptor as fstat, so a rename in between cannot mix two folders'
    // facts. The call can succeed without a birth time, which is why stx_mask is tested too.
    struct statx extended {};
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME) != 0) {
        fields.birth = DirectoryIdentityFields::BirthTime{extended.stx_btime.tv_sec,
                                                          extended.stx_btime.tv_nsec};
    }
    return directory_identity_digest(fields);
}

std::optional<fs::path> find_readme_file(const fs::path& folder) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return std::nullopt;
    std::optional<fs::path> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // Some file systems leave the kind out of the listing; ask without following a link.
            struct stat info {};
            if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            // Anything neither directory nor link is labelled DT_REG, a FIFO included; the test
            // below needs just those two kinds.
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_DIR || type == DT_LNK) continue;
        const std::string lowered = lower_case_full(entry->d_name);
        if (lowered == "readme" || lowered == "readme.md" || lowered == "readme.txt" ||
            lowered == "readme.mdown" || lowered == "readme.markdown") {
            // The name is copied into the path here, before closedir invalidates entry. Leaving by
            // break, not return, lets closedir run.
            found = folder / entry->d_name;
            break;
        }
    }
    ::closedir(listing);
    return found;
}

Result<std::vector<GitHubRepoRef>> inspect_folder_remotes(const std::filesystem::path& folder) {
    std::vector<GitHubRepoRef> repositories;
    std::error_code error;
    // A missing `.git` gives an empty list, while a failure to read the remotes is passed on as an
    // error.
    if (!std::filesystem::exists(folder / ".git", error) || error) return repositories;
    auto remotes = read_configured_remotes(folder, "url");
    if (!remotes) return tl::unexpected(remotes.error());
    for (const GitRemote& remote : *remotes) {
        // Nothing is merged: two remotes naming the same repository give two entries.
        if (auto ref = parse_github_remote_url(remote.url)) repositories.push_back(std::move(*ref));
    }
    return repositories;
}

}  // namespace vantorel
