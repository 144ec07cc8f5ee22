/*
 * Decides whether a project folder holds a plain repository whose metadata lies entirely in its
 * own .git directory, and feeds a path's metadata to a hasher. validate_standalone_git_dir drives
 * the checks and returns the first failure. It settles the canonical folder and .git paths and
 * refuses special files before starting Git, then compares the places Git reports with those
 * paths, walks the storage folders, and finally asks Git about the worktree root, shallowness,
 * object format and reference format. Nothing is cached between calls. hash_path_metadata stands
 * apart from this sequence and shares only the lstat helper with it.
 */
#include "git/validation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// An entry's own metadata (lstat): the errno of a failed look, or the stat record.
struct EntryInfo {
    // Zero means `info` was filled in; otherwise this is the errno and `info` must not be read.
    int error = 0;
    struct stat info {};

    bool ok() const { return error == 0; }
    // Only ENOENT and ENOTDIR mean "not there"; every other failure is a failure.
    bool absent() const { return error == ENOENT || error == ENOTDIR; }
    // This and is_directory() are also false when the look failed, so a caller has to test ok() or
    // absent() before taking false to mean another kind of entry.
    bool is_link() const { return ok() && S_ISLNK(info.st_mode); }
    bool is_directory() const { return ok() && S_ISDIR(info.st_mode); }
};

// lstat leaves only the last component unfollowed; a link higher up in the path is still followed.
// Callers that care about those compare canonical paths as well.
EntryInfo entry_info(const fs::path& path) {
    EntryInfo out;
    if (::lstat(path.c_str(), &out.info) != 0) out.error = errno;
    return out;
}

// Compares the two paths as given and resolves nothing itself, so callers canonicalise first
// wherever a link or another spelling could matter.
bool same_path(const fs::path& a, const fs::path& b) {
    return platform::paths_equal(a.native(), b.native());
}

std::string os_text(int error) { return platform::os_error_text(error); }

// `name` is what Git is asked for with --git-path, `expected` is the place relative to .git where
// the answer must lie, and `label` names it in error messages.
struct GitPathRow {
    std::string_view name;
    std::string_view expected;
    std::string_view label;
};

// Only the index may be missing, because check_git_path_location tests `expected` for that very
// word; the other four must exist.
constexpr std::array<GitPathRow, 5> metadata_locations = {{
    {"objects", "objects", "object directory"},
    {"refs", "refs", "reference directory"},
    {"HEAD", "HEAD", "HEAD file"},
    {"config", "config", "configuration file"},
    {"index", "index", "index file"},
}};

// Files that make Git read objects from somewhere else. Graft files are the publish scan's own
// check, with its own message.
constexpr std::array<std::string_view, 3> redirection_files = {
    "commondir", "objects/info/alternates", "objects/info/http-alternates"};

struct StorageRow {
    std::string_view folder;
    std::string_view label;
    // When set, a non-directory in the tree must be a regular file with a link count of exactly 1.
    bool single_link;
};

// Object files may legitimately have several links, since a local git clone hard-links them, so
// the objects row leaves the link test off.
constexpr std::array<StorageRow, 4> storage_folders = {{
    {"objects", "Git object storage", false},
    {"refs", "Git reference storage", false},
    {"logs", "Git reflog storage", true},
    {"info", "Git information storage", false},
}};

struct OptionalRow {
    std::string_view file;
    std::string_view label;
};

// Each may be absent, but none may be a symlink.
constexpr std::array<OptionalRow, 3> optional_files = {{
    {"packed-refs", "packed references"},
    {"config.worktree", "worktree configuration"},
    {"shallow", "shallow boundary"},
}};

// Files that Git itself opens while it finds and sets up a repository or answers the checks
// below. A named pipe there would block Git (and so the unbounded run that waits for it), so
// such a file is refused from its metadata before the first Git command runs.
constexpr std::array<std::string_view, 7> git_opened_files = {
    "HEAD", "config", "commondir", "config.worktree", "packed-refs", "shallow", "index"};

// Has to run before the first Git command on the folder. Failed looks are passed over here, so
// success does not mean that the files exist.
Status refuse_special_git_files(const fs::path& git_dir) {
    for (std::string_view name : git_opened_files) {
        fs::path path = git_dir / name;
        struct stat info {};
        // stat follows a link without opening anything, so a link to a pipe is seen as a pipe.
        if (::stat(path.c_str(), &info) != 0) continue;  // the checks below report this
        // Opening a directory does not block as a pipe can, so one found here is left for the
        // later steps.
        if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) continue;
        return fail("Git metadata at " + path.string() +
                    " is a named pipe, socket or device; Vantorel will not publish this repository");
    }
    return {};
}

// Git's answer read as text (`git_stdout_text`) or, for a printed path, with `git_stdout_path`.
Result<std::string> git_answer(const fs::path& folder, std::initializer_list<std::string_view> args,
                               const std::string& context,
                               std::string (*read)(std::string_view) = git_stdout_text) {
    // The default reader trims both ends, which would damage a path that begins or ends with a
    // space. Questions whose answer is a path therefore pass git_stdout_path.
    auto out = read_only_git_output(folder, args, context);
    if (!out) return tl::unexpected(out.error());
    return read(*out);
}

// Writes eight bytes, lowest first, whatever the machine's byte order: 258 becomes 02 01 followed
// by six zero bytes. The fixed width keeps neighbouring numbers from running together in the hash.
void write_u64(HashSink& hasher, std::uint64_t value) {
    std::array<char, 8> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    hasher.write(std::string_view(bytes.data(), bytes.size()));
}

void write_byte(HashSink& hasher, bool value) {
    char byte = value ? 1 : 0;
    hasher.write(std::string_view(&byte, 1));
}

}  // namespace

// Succeeds only when the folder is itself the top of the worktree. For a repository at /a, the
// project /a/b is refused because Git reports /a.
Status resolve_worktree_root(const fs::path& project_folder, const std::string& context) {
    auto inside = git_answer(project_folder, {"rev-parse", "--is-inside-work-tree"}, context);
    if (!inside) return tl::unexpected(inside.error());
    // Inside a .git directory or a bare repository Git prints "false" and still exits with 0, so
    // the text has to be checked as well as the run.
    if (*inside != "true") return fail("Git did not identify the selected folder as a worktree");

    auto folder = platform::canonical_path(project_folder);
    if (!folder) return fail("Could not resolve the selected project folder: " + folder.error().message);

    auto top = git_answer(project_folder, {"rev-parse", "--show-toplevel"}, context, git_stdout_path);
    if (!top) return tl::unexpected(top.error());
    auto root = platform::canonical_path(fs::path(*top));
    if (!root) return fail("Could not resolve the Git worktree root: " + root.error().message);

    // Both sides are canonical, so a project opened through a symlink still matches the real path
    // that Git prints.
    if (!same_path(folder->path, root->path)) {
        return fail("Git resolved a different worktree root: " + shown_path_text(root->path));
    }
    return {};
}

// Git may print a path relative to the folder it ran in: ".git/HEAD" for /p becomes /p/.git/HEAD,
// while an absolute answer is kept unchanged. Nothing is looked up on disk.
fs::path resolve_git_output_path(const fs::path& project_folder, std::string_view printed) {
    fs::path path{std::string(printed)};
    if (path.is_absolute()) return path;
    return project_folder / path;
}

// `canonical_folder` and `git_dir` must already be canonical, because `wanted` is built from them
// and compared with a canonical path below. With any other spelling, a sound repository would be
// refused.
Status check_git_path_location(const fs::path& canonical_folder, const fs::path& git_dir,
                               std::string_view printed, std::string_view expected,
                               std::string_view label) {
    const std::string name(label);
    fs::path resolved = resolve_git_output_path(canonical_folder, printed);
    fs::path wanted = git_dir / expected;
    if (!same_path(resolved, wanted)) {
        return fail("Git resolved a different " + name + ": " + shown_path_text(resolved));
    }

    // The link test comes before the canonical comparison so that a symlink gets its own message,
    // and is refused even if its target lies inside .git.
    EntryInfo entry = entry_info(resolved);
    if (entry.is_link()) {
        return fail("The Git " + name +
                    " redirects through a symlink or reparse point; Vantorel will not publish "
                    "redirected metadata");
    }
    if (entry.ok()) {
        // The lstat judged the last component only; resolving the whole path also exposes a link
        // in a folder above it.
        auto canonical = platform::canonical_path(resolved);
        if (!canonical) return fail("Could not resolve the Git " + name + ": " + canonical.error().message);
        if (!same_path(canonical->path, wanted)) {
            return fail("The Git " + name + " resolves outside the selected .git directory");
        }
        return {};
    }
    if (entry.absent() && expected == "index") {
        // A repository with nothing staged yet has no index; its folder must still be ours.
        if (!resolved.has_parent_path() || resolved.parent_path() == resolved) {
            return fail("The Git index path has no parent directory");
        }
        auto parent = platform::canonical_path(resolved.parent_path());
        if (!parent) return fail("Could not resolve the Git index directory: " + parent.error().message);
        if (!same_path(parent->path, git_dir)) {
            return fail("The Git index directory resolves outside the selected .git directory");
        }
        return {};
    }
    // Reached by every failed look except a missing index, so a missing HEAD or config ends here
    // with the system's text for the error.
    return fail("Could not inspect the Git " + name + ": " + os_text(entry.error));
}

// Walks the tree with an explicit stack instead of recursion, so depth costs heap memory and not
// call stack. Each entry is judged when it is popped, and the first bad one ends the walk.
Status check_git_storage_tree(const fs::path& folder, std::string_view label, bool single_link) {
    const std::string name(label);
    std::vector<fs::path> stack{folder};
    // True only for the first pop, which is `folder` itself. Any later entry that has vanished
    // since its parent was listed is an error, because the tree changed during the walk.
    bool is_root = true;
    while (!stack.empty()) {
        fs::path path = std::move(stack.back());
        stack.pop_back();
        const bool root_entry = is_root;
        is_root = false;

        EntryInfo entry = entry_info(path);
        if (!entry.ok()) {
            if (entry.absent() && root_entry) return {};  // a repository without this folder is fine
            return fail("Could not inspect " + name + " at " + path.string() + ": " +
                        os_text(entry.error));
        }
        if (entry.is_link()) {
            return fail(name + " redirects through a symlink or reparse point at " + path.string() +
                        "; Vantorel will not publish this repository");
        }
        if (!entry.is_directory()) {
            // Judged from lstat alone: opening a pipe or device here could block.
            if (single_link && (!S_ISREG(entry.info.st_mode) || entry.info.st_nlink != 1)) {
                return fail(name + " contains a non-regular or hard-linked file at " + path.string() +
                            "; Vantorel will not publish this repository");
            }
            continue;
        }

        // O_NOFOLLOW: a folder swapped for a link after the lstat is not followed.
        int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // On success the listing owns the descriptor and closedir() closes it; on failure it is
        // still ours and is closed below.
        DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (listing == nullptr) {
            // Saved before close(), which could overwrite it. If open() failed, fdopendir() was
            // never called and this is still open()'s error.
            int error = errno;
            if (fd >= 0) ::close(fd);
            return fail("Could not enumerate " + name + " at " + path.string() + ": " + os_text(error));
        }
        while (true) {
            // readdir() returns null both at the end and on failure, and leaves errno alone at the
            // end. Clearing it first is what tells the two apart.
            errno = 0;
            struct dirent* item = ::readdir(listing);
            if (item == nullptr) {
                int error = errno;
                if (error != 0) {
                    ::closedir(listing);
                    return fail("Could not inspect an entry in " + name + " at " + path.string() +
                                ": " + os_text(error));
                }
                break;
            }
            std::string_view entry_name = item->d_name;
            // Following "." would make the walk endless, and ".." would lead it out of the tree.
            if (entry_name == "." || entry_name == "..") continue;
            // The join copies the name, which matters because the next readdir() may reuse the
            // buffer behind `entry_name`. Children wait on the stack until this listing is closed,
            // so the walk holds one directory open at a time.
            stack.push_back(path / entry_name);
        }
        ::closedir(listing);
    }
    return {};
}

// Does not look at the kind of file: refuse_special_git_files has already covered all three names
// in optional_files by the time validation calls this.
Status check_optional_git_file(const fs::path& path, std::string_view label) {
    EntryInfo entry = entry_info(path);
    if (entry.absent()) return {};
    if (entry.is_link()) {
        return fail("Git " + std::string(label) + " redirects through a symlink or reparse point at " +
                    path.string() + "; Vantorel will not publish this repository");
    }
    if (entry.ok()) return {};
    return fail("Could not inspect Git " + std::string(label) + " at " + path.string() + ": " +
                os_text(entry.error));
}

// Returns the format's name without judging it; the caller accepts only "files". An explicit
// "reftable", for example, comes back unchanged and is refused there.
Result<std::string> check_ref_storage(const fs::path& project_folder, const std::string& context) {
    GitCommand command = read_only_git_command(project_folder);
    // --local and --no-includes restrict the answer to the repository's own configuration, so a
    // user-wide setting or an included file cannot supply it.
    command.arg("config").arg("--local").arg("--no-includes").arg("--get").arg("extensions.refStorage");
    // Exit code 1 means the key is not set; its (empty) output then reads as "files" below.
    BoundedRun settings;
    settings.limit = 65536;
    settings.timeout = std::chrono::seconds(10);
    settings.extra_exit_code = 1;
    settings.context = context + ": could not inspect the Git reference format";
    auto out = run_git_bounded(std::move(command), settings);
    if (!out) return tl::unexpected(out.error());
    std::string format = git_stdout_text(*out);
    if (format.empty()) return std::string("files");
    return format;
}

Status validate_standalone_git_dir(const fs::path& project_folder, const std::string& context) {
    auto canonical = platform::canonical_path(project_folder);
    if (!canonical) {
        return fail("Could not resolve the selected project folder: " + canonical.error().message);
    }
    // Everything below is compared with paths built from this canonical folder, while Git itself
    // is still run in the folder as the caller gave it.
    const fs::path folder = canonical->path;
    const fs::path git_dir = folder / ".git";

    // Uses lstat, so a .git symlink shows up as a link and fails the directory test below. A
    // linked worktree fails there too, because its .git is a regular file.
    EntryInfo git_entry = entry_info(git_dir);
    if (!git_entry.ok()) {
        return fail("Publishing requires a standalone .git directory inside the selected project: " +
                    os_text(git_entry.error));
    }
    if (!git_entry.is_directory()) {
        return fail(
            "Publishing requires a standalone, non-symlinked .git directory inside the selected "
            "project; linked worktrees and redirected Git metadata are not supported");
    }

    auto canonical_git = platform::canonical_path(git_dir);
    if (!canonical_git) {
        return fail("Could not resolve the selected .git directory: " + canonical_git.error().message);
    }
    if (!same_path(canonical_git->path, git_dir)) {
        return fail("The selected .git directory resolves outside the project; Vantorel will not publish it");
    }

    if (auto special = refuse_special_git_files(git_dir); !special) return special;

    // Git's own discovery must arrive at the same directory; otherwise the later questions would
    // describe another repository than the one inspected on disk.
    auto active =
        git_answer(project_folder, {"rev-parse", "--absolute-git-dir"}, context, git_stdout_path);
    if (!active) return tl::unexpected(active.error());
    auto active_dir = platform::canonical_path(fs::path(*active));
    if (!active_dir) return fail("Could not resolve the active Git directory: " + active_dir.error().message);
    if (!same_path(active_dir->path, git_dir)) {
        return fail("Git resolved a different metadata directory: " + shown_path_text(active_dir->path));
    }

    // Git often prints this one as a relative ".git", hence the join with `folder` before it is
    // resolved. In a linked worktree it would name the main repository's directory and fail the
    // comparison.
    auto common =
        git_answer(project_folder, {"rev-parse", "--git-common-dir"}, context, git_stdout_path);
    if (!common) return tl::unexpected(common.error());
    auto common_dir = platform::canonical_path(resolve_git_output_path(folder, *common));
    if (!common_dir) {
        return fail("Could not resolve the Git common directory: " + common_dir.error().message);
    }
    if (!same_path(common_dir->path, git_dir)) {
        return fail("Git resolved a different common metadata directory: " +
                    shown_path_text(common_dir->path));
    }

    // Git is asked for each place because --git-path takes relocations into account, such as a
    // separate object directory, which a path joined by hand would miss.
    for (const GitPathRow& row : metadata_locations) {
        auto printed = git_answer(project_folder, {"rev-parse", "--git-path", row.name}, context,
                                  git_stdout_path);
        if (!printed) return tl::unexpected(printed.error());
        if (auto location = check_git_path_location(folder, git_dir, *printed, row.expected, row.label);
            !location) {
            return location;
        }
    }

    for (std::string_view name : redirection_files) {
        fs::path path = git_dir / name;
        EntryInfo entry = entry_info(path);
        // Mere presence is enough to refuse, even for an empty file or a dangling link, since
        // lstat succeeds on both. Only a clear "not there" passes; a look that failed otherwise is
        // reported below.
        if (entry.ok()) {
            return fail("Git metadata redirects through " + path.string() +
                        "; Vantorel will not publish this repository");
        }
        if (!entry.absent()) {
            return fail("Could not inspect Git metadata at " + path.string() + ": " + os_text(entry.error));
        }
    }

    // Runs after the location checks, so `objects` and `refs` are already known to be the folders
    // Git uses.
    for (const StorageRow& row : storage_folders) {
        if (auto tree = check_git_storage_tree(git_dir / row.folder, row.label, row.single_link); !tree) {
            return tree;
        }
    }

    for (const OptionalRow& row : optional_files) {
        if (auto file = check_optional_git_file(git_dir / row.file, row.label); !file) return file;
    }

    if (auto root = resolve_worktree_root(project_folder, context); !root) return root;

    auto shallow = git_answer(project_folder, {"rev-parse", "--is-shallow-repository"}, context);
    if (!shallow) return tl::unexpected(shallow.error());
    if (*shallow == "true") {
        return fail("Shallow Git repositories cannot be published because their hidden history was not reviewed");
    }
    // Anything but the two exact words is refused. rev-parse echoes an option it does not know, so
    // a Git without this question would answer with the option's own text.
    if (*shallow != "false") return fail("Git returned an invalid shallow-repository state: " + *shallow);

    // A repository created with SHA-256 answers "sha256" and is refused.
    auto object_format = git_answer(project_folder, {"rev-parse", "--show-object-format"}, context);
    if (!object_format) return tl::unexpected(object_format.error());
    if (*object_format != "sha1") {
        return fail("Git object format " + *object_format +
                    " is not supported for GitHub publishing; Vantorel currently requires SHA-1");
    }

    auto ref_format = check_ref_storage(project_folder, context);
    if (!ref_format) return tl::unexpected(ref_format.error());
    if (*ref_format != "files") {
        return fail("Git reference format " + *ref_format +
                    " is not supported for GitHub publishing; Vantorel currently requires file-based refs");
    }
    return {};
}

// The order and width of these writes define the hash, so changing either changes the result for
// every path. File contents are not read: an edit that keeps the size, time and kind gives the
// same hash.
void hash_path_metadata(const fs::path& path, HashSink& hasher) {
    std::uint64_t total = 0;
    for (std::string_view component : platform::path_components(path.native())) {
        // The length in front keeps component borders distinct: "a", "bc" and "ab", "c" hold the
        // same letters but hash differently.
        write_u64(hasher, component.size());
        hasher.write(component);
        total += component.size();
    }
    // Counts component bytes only, without separators or length prefixes: "a" and "bc" give 3.
    write_u64(hasher, total);

    EntryInfo entry = entry_info(path);
    if (!entry.ok()) {
        // A failed look is hashed and not reported: the errno takes the place of the size and the
        // record ends. A missing path thus has a stable hash, which changes once the file appears.
        write_u64(hasher, static_cast<std::uint64_t>(entry.error));
        return;
    }
    const struct stat& info = entry.info;
    write_u64(hasher, static_cast<std::uint64_t>(info.st_size));
    write_u64(hasher, 1);
    // Modification time in steps of 100 nanoseconds: 5 seconds and 250 nanoseconds give
    // 50,000,002. Smaller differences are lost, and a time before 1970 is negative and wraps in
    // the unsigned cast below.
    std::int64_t intervals = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10'000'000 +
                             static_cast<std::int64_t>(info.st_mtim.tv_nsec) / 100;
    write_u64(hasher, static_cast<std::uint64_t>(intervals));
    // The record comes from lstat, so for a symlink the size, time and kind are those of the link
    // and not of its target.
    write_byte(hasher, S_ISLNK(info.st_mode));
    write_byte(hasher, S_ISDIR(info.st_mode));
}

}  // namespace vantorel
