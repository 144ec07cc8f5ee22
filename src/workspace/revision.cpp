/*
 * Condenses the workspace roots and the project directories in them into one 64-bit hash, returned
 * as hex, so that two revisions can be compared to notice a change. For a root it resolves the
 * path, lists the directories, fills one stamp per directory on a few threads, then sorts the
 * stamps and feeds them to the hash on the calling thread. Git metadata enters as a hash of its
 * own, and Git is run only where `.git` is a regular file. A root that cannot be read is marked in
 * the hash and does not fail the call. The order and width of the fed values are part of the
 * result.
 */
#include "workspace/revision.hpp"

#include <dirent.h>
#include <sched.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "config/icon_inspection.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace {

// The byte 0xFF does not occur in valid UTF-8, so it marks where a text ends: "ab", "c" and "a",
// "bc" feed different bytes.
constexpr char kSeparator = '\xff';
// A request only: a filesystem may not supply the birth time, and stx_mask in the answer tells
// which fields were filled.
constexpr unsigned kEntryMask = STATX_TYPE | STATX_MODE | STATX_INO | STATX_MTIME | STATX_BTIME;

// Lets hash_path_metadata write into a hasher the caller goes on using. It holds a reference, so
// the hasher must outlive it, and it adds no separators.
class SipSink final : public HashSink {
public:
    explicit SipSink(SipHasher13& hasher) : hasher_(hasher) {}
    void write(std::string_view bytes) override { hasher_.write(bytes); }

private:
    SipHasher13& hasher_;
};

void feed_text(SipHasher13& hasher, std::string_view text) {
    hasher.write(text);
    hasher.write(std::string_view(&kSeparator, 1));
}

// Follows links, so a `.git` link whose target is gone counts as absent here, though
// project_git_state still looks at the link itself. Any stat error also means false.
bool git_entry_exists(const std::filesystem::path& folder) {
    struct stat st {};
    return ::stat((folder / ".git").c_str(), &st) == 0;
}

// One bounded rev-parse in the folder, asking for the given absolute paths.
Result<std::string> rev_parse_paths(const std::filesystem::path& folder,
                                    std::initializer_list<const char*> options) {
    GitCommand command = read_only_git_command(folder);
    command.env("GIT_TERMINAL_PROMPT", "0");
    // The path format applies to the options after it, so it has to precede them.
    command.arg("rev-parse").arg("--path-format=absolute");
    for (const char* option : options) command.arg(option);
    return run_git_bounded(std::move(command),
                           BoundedRun{65'536, std::chrono::seconds(3), std::nullopt,
                                      "Could not inspect worktree metadata"});
}

// The metadata directories Git names for a `.git` file; none when it fails, is slow or prints
// too much. Git prints each path as its bytes followed by a line feed and quotes nothing, so one
// answer for both splits only when it holds exactly those two line feeds; a path that holds one
// itself (a folder name may) is asked for on its own.
std::vector<std::filesystem::path> linked_metadata_directories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> directories;
    auto both = rev_parse_paths(folder, {"--git-dir", "--git-common-dir"});
    if (!both) return directories;
    std::vector<std::string> printed;
    // "/r/.git/worktrees/w\n/r/.git\n" holds two line feeds and splits after the first. With a
    // line feed inside a path the count is higher and the split would be ambiguous.
    if (std::count(both->begin(), both->end(), '\n') == 2 && both->ends_with('\n')) {
        const std::size_t first = both->find('\n');
        printed.push_back(both->substr(0, first));
        printed.push_back(git_stdout_path(std::string_view(*both).substr(first + 1)));
    } else {
        for (const char* option : {"--git-dir", "--git-common-dir"}) {
            auto one = rev_parse_paths(folder, {option});
            // The result list is still empty at this point, so a failed second question yields no
            // directories rather than one of the two.
            if (!one) return directories;
            printed.push_back(git_stdout_path(*one));
        }
    }
    // Each path is the whole line: a folder name may end in a carriage return or a space.
    for (const std::string& path : printed) {
        // A relative path would be resolved against this process's working directory, not the
        // project, and is dropped.
        if (!path.empty() && path.front() == '/') directories.emplace_back(path);
    }
    return directories;
}

// What one project adds to the revision. sort_key only orders the stamps and is not hashed itself.
struct ProjectStamp {
    std::string name;
    std::string sort_key;
    std::uint64_t modified_seconds = 0;
    std::uint32_t modified_nanoseconds = 0;
    bool is_git = false;
    std::uint64_t git_state = 0;
    std::string fingerprint;
};

// The stamps are independent of each other and each is written to its own slot, so they are made
// on a few threads (the rev-parse of linked worktrees would otherwise run one after the other);
// the hash is fed afterwards in a fixed order, so the result does not depend on the threads.
void for_each_index_in_parallel(std::size_t count, const std::function<void(std::size_t)>& work) {
    // At most 8, and no more than there are items or usable processors: 3 items on 16 processors
    // use 3 workers. No items, or a single worker, stay on the calling thread.
    const std::size_t workers = std::min<std::size_t>(8, std::min(count, available_parallelism()));
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) work(i);
        return;
    }
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto run = [&] {
        try {
            // fetch_add hands each index to one worker only, in no fixed order between them.
            for (std::size_t i; (i = next.fetch_add(1)) < count;) work(i);
        } catch (...) {
            // Moving the counter to the end stops the others from taking new items; work already
            // begun runs on. The first recorded exception is kept. Letting it leave a thread's
            // function would end the process.
            next.store(count);
            std::lock_guard lock(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    // Reserved before any thread starts, so the vector does not have to grow while it holds
    // running threads.
    threads.reserve(workers - 1);
    try {
        for (std::size_t t = 1; t < workers; ++t) threads.emplace_back(run);
    } catch (const std::system_error&) {
        // Fewer helpers than wished for: the calling thread still does the rest.
    }
    // The calling thread is one of the workers, which is why only workers - 1 helpers are started.
    run();
    // The helpers use this function's locals by reference, so all are joined before it returns or
    // throws; after that, failure can be read without the lock.
    for (std::thread& thread : threads) thread.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

// Counts the processors this thread may run on, which can be fewer than the machine has. If the
// query fails, the library's figure is used, where 0 means unknown and becomes 1. The result is
// never 0.
std::size_t available_parallelism() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return static_cast<std::size_t>(count);
    }
    unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware;
}

// The failure's flag is true when the directory could not be opened and false when reading its
// entries failed. Entries come in the order readdir gives them, which is not sorted.
tl::expected<std::vector<RootDirectoryEntry>, RootListingFailure> list_root_directories(
    const std::filesystem::path& root_path) {
    int fd = ::open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(RootListingFailure{true, errno});
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved first because close may overwrite errno.
        int error = errno;
        ::close(fd);
        return tl::unexpected(RootListingFailure{true, error});
    }
    // From here the stream owns fd and closedir closes both; fd stays usable for statx until then.
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<RootDirectoryEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on an error, and only a changed errno tells
        // them apart.
        errno = 0;
        struct dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) return tl::unexpected(RootListingFailure{false, errno});
            break;
        }
        std::string_view raw = item->d_name;
        if (raw == "." || raw == "..") continue;
        // Spares a statx for entries known not to be directories. Some filesystems report no type,
        // so unknown ones are examined below. Symbolic links are left out even when they lead to a
        // directory.
        if (item->d_type != DT_DIR && item->d_type != DT_UNKNOWN) continue;
        RootDirectoryEntry entry;
        if (::statx(fd, item->d_name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kEntryMask,
                    &entry.metadata) != 0) {
            if (errno == ENOENT) continue;  // removed since it was listed
            return tl::unexpected(RootListingFailure{false, errno});
        }
        if (!S_ISDIR(entry.metadata.stx_mode)) continue;
        entry.raw_name = std::string(raw);
        entry.valid_name = is_valid_utf8(raw);
        // The repaired name is for text use and may differ from the one on disk; paths have to be
        // built from raw_name.
        entry.name = entry.valid_name ? entry.raw_name : replace_invalid_utf8(raw);
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The `.git` entry itself is hashed whatever it is. lstat does not follow links, so a linked
// `.git` adds no directories.
std::uint64_t project_git_state(const std::filesystem::path& project_folder) {
    SipHasher13 hasher;
    SipSink sink(hasher);
    const std::filesystem::path git_entry = project_folder / ".git";
    hash_path_metadata(git_entry, sink);
    std::vector<std::filesystem::path> directories;
    struct stat st {};
    if (::lstat(git_entry.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            directories.push_back(git_entry);
        } else if (S_ISREG(st.st_mode)) {
            directories = linked_metadata_directories(project_folder);
        }
    }
    static constexpr std::string_view files[] = {"config",      "config.worktree", "HEAD", "index",
                                                 "packed-refs", "FETCH_HEAD",      "shallow"};
    // In a linked worktree HEAD and index lie in its own directory, config and packed-refs in the
    // common one. The same names are tried in both, so some of the paths will not exist.
    for (const auto& directory : directories) {
        hash_path_metadata(directory, sink);
        for (std::string_view name : files) hash_path_metadata(directory / name, sink);
    }
    return hasher.finish();
}

// Roots are fed in the given order, so reordering them changes the revision.
std::string compute_workspace_revision(const std::vector<WorkspaceRoot>& roots) {
    SipHasher13 hasher;
    for (const WorkspaceRoot& root : roots) {
        feed_text(hasher, root.id);
        feed_text(hasher, root.path);
        auto root_path = resolve_workspace_root_path(root);
        if (!root_path) {
            // Both failures feed the same word, so a root moving from one to the other leaves the
            // revision as it was. An empty but readable root differs, since it feeds "available"
            // and a count of 0.
            feed_text(hasher, "unavailable");
            continue;
        }
        auto listing = list_root_directories(*root_path);
        if (!listing) {
            feed_text(hasher, "unavailable");
            continue;
        }
        // Sized before the threads start: each writes only its own element and the vector does not
        // move.
        std::vector<ProjectStamp> stamps(listing->size());
        for_each_index_in_parallel(stamps.size(), [&](std::size_t i) {
            const RootDirectoryEntry& entry = (*listing)[i];
            ProjectStamp& stamp = stamps[i];
            stamp.name = entry.name;
            stamp.sort_key = lower_case_full(entry.name);
            // A time before 1970 would wrap to a huge unsigned number, so it stays 0.
            if (entry.metadata.stx_mtime.tv_sec >= 0) {
                stamp.modified_seconds = static_cast<std::uint64_t>(entry.metadata.stx_mtime.tv_sec);
                stamp.modified_nanoseconds = entry.metadata.stx_mtime.tv_nsec;
            }
            const std::filesystem::path folder = *root_path / entry.raw_name;
            stamp.is_git = git_entry_exists(folder);
            stamp.git_state = project_git_state(folder);
            stamp.fingerprint = project_config_fingerprint(folder);
        });
        feed_text(hasher, "available");
        // Takes readdir's arbitrary order out of the result. Names with the same key, such as
        // "App" and "app", keep the order they were listed in.
        std::stable_sort(stamps.begin(), stamps.end(),
                         [](const ProjectStamp& a, const ProjectStamp& b) {
                             return a.sort_key < b.sort_key;
                         });
        // The count shows where this root's stamps end and the next root begins. Numbers have a
        // fixed width and need no separator.
        hasher.write_u64(stamps.size());
        for (const ProjectStamp& stamp : stamps) {
            feed_text(hasher, stamp.name);
            hasher.write_u64(stamp.modified_seconds);
            hasher.write_u32(stamp.modified_nanoseconds);
            hasher.write_u8(stamp.is_git ? 1 : 0);
            hasher.write_u64(stamp.git_state);
            feed_text(hasher, stamp.fingerprint);
        }
    }
    return hex_u64(hasher.finish());
}

}  // namespace vantorel
