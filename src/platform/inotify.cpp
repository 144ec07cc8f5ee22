/*
 * Keeps inotify watches for whole folder trees and turns the kernel's records into notifications.
 * watches_ maps a watch descriptor to its root and path, roots_ maps a root to the descriptor of
 * its top folder, and both share mutex_ with pending_. watch_recursive walks a tree through
 * add_tree_locked and queues folder failures in pending_, which read_available hands out before it
 * reads the kernel queue. The bytes it reads go to parse_event_records, which builds paths from
 * the descriptors and adds or drops watches as folders come and go. Methods ending in _locked
 * expect the caller to hold mutex_, which is not recursive.
 */
#include "platform/inotify.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/fs.hpp"

namespace vantorel::platform {

namespace {

// Changes only: IN_ACCESS, IN_OPEN and IN_CLOSE_NOWRITE would turn every scan into a reason for
// the next one.
constexpr std::uint32_t watch_mask = IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                                     IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB |
                                     IN_ONLYDIR | IN_EXCL_UNLINK;

// One read drains at most this much; a busier queue is read again on the next call.
constexpr std::size_t read_buffer_bytes = 64 * 1024;
// Bounds one call to 64 reads of 64 KiB, 4 MiB in all, so a tree that changes without pause cannot
// keep read_available from returning.
constexpr int reads_per_call = 64;

// The folders below a watched one that are not entered. `.git` itself is watched (a commit, a
// checkout, a fetch change what a scan shows) but not its object store: every change there comes
// with a change of the refs, the index or the logs, and the store holds hundreds of folders. A
// folder directly below the root is a project, whatever its name ("build", "node_modules").
bool skip_folder(const InotifyOptions& options, const std::filesystem::path& root,
                 const std::filesystem::path& parent, std::string_view name) {
    // This test has to come first: with root "/w", "/w/build" is entered, while "/w/app/build"
    // goes on to the caller's rule.
    if (parent == root) return false;
    // Decided before the caller's rule is asked, so a rule that rejects hidden folders cannot
    // switch off the watch on `.git`.
    if (name == ".git") return false;
    if (name == "objects" && parent.filename() == ".git") return true;
    return options.skip_folder_name && options.skip_folder_name(name);
}

// Component-wise: "/a/bc" is not within "/a/b".
bool path_within(const std::filesystem::path& path, const std::filesystem::path& base) {
    // True for equal paths too. Both paths are walked in step, so "/a/b/c" is within "/a/b", and
    // the walk fails at the first component that differs or when `path` runs out first.
    auto p = path.begin();
    for (auto b = base.begin(); b != base.end(); ++b) {
        if (b->empty()) continue;  // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != *b) return false;
        ++p;
    }
    return true;
}

// Errors that mean the folder vanished, or became a file or a link, between being seen and being
// opened or watched. In a live tree that is ordinary, so below a root callers pass over these
// without a notification.
bool gone(int error_number) {
    return error_number == ENOENT || error_number == ENOTDIR || error_number == ELOOP;
}

FsNotification error_notification(std::string text) {
    FsNotification note;
    note.is_error = true;
    note.error = std::move(text);
    return note;
}

// The system's text for ENOSPC speaks of space on a device, which would mislead here: for a watch
// it means that no more can be added.
std::string watch_failure_text(int error_number) {
    auto text = os_error_text(error_number);
    if (error_number == ENOSPC) text += "; the limit of file-system watches is reached";
    return text;
}

// Tests run in order and the first match wins. The two halves of a rename are not paired: the old
// path is reported as remove and the new one as create. Bits outside the three groups, such as
// IN_MOVE_SELF, give other.
FsEventKind kind_of(std::uint32_t mask) {
    if (mask & (IN_CREATE | IN_MOVED_TO)) return FsEventKind::create;
    if (mask & (IN_CLOSE_WRITE | IN_ATTRIB)) return FsEventKind::modify;
    if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF)) return FsEventKind::remove;
    return FsEventKind::other;
}

}  // namespace

Result<std::shared_ptr<RecursiveInotify>> RecursiveInotify::create(InotifyOptions options) {
    // Non-blocking because read_available reads until EAGAIN tells it the queue is empty; a
    // blocking descriptor would hang there.
    int inotify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd < 0) return fail(os_error_text(errno));
    int wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd < 0) {
        // Saved first, since close() may overwrite errno.
        int error_number = errno;
        ::close(inotify_fd);
        return fail(os_error_text(error_number));
    }
    return std::shared_ptr<RecursiveInotify>(new RecursiveInotify(inotify_fd, wake_fd, options));
}

RecursiveInotify::RecursiveInotify(int inotify_fd, int wake_fd, InotifyOptions options)
    : inotify_fd_(inotify_fd), wake_fd_(wake_fd), options_(options) {}

RecursiveInotify::~RecursiveInotify() {
    // Closing the instance removes every watch at once.
    ::close(inotify_fd_);
    ::close(wake_fd_);
}

tl::expected<int, int> RecursiveInotify::add_one_locked(const std::filesystem::path& root,
                                                        const std::filesystem::path& path,
                                                        bool is_root) {
    // Reports the instance's own limit with the kernel's errno, so callers handle both alike. With
    // a limit of 2 and two watches held, a third folder gets ENOSPC without a system call.
    if (watches_.size() >= options_.watch_limit) return tl::unexpected(ENOSPC);
    // The root may be reached through a link as configured; below it links are never followed.
    std::uint32_t mask = watch_mask | (is_root ? 0 : IN_DONT_FOLLOW);
    int wd = inotify_add_watch(inotify_fd_, path.c_str(), mask);
    if (wd < 0) return tl::unexpected(errno);
    // The same folder reached twice (a bind mount) keeps its first path.
    watches_.try_emplace(wd, Watch{root, path});
    return wd;
}

// Walks depth first with an explicit stack and watches a folder before listing it. A subfolder
// made before the listing is found by it, and one made afterwards raises an event; one seen both
// ways yields the same descriptor, which add_one_locked tolerates. Only a failure to watch the
// root's top folder is returned; other failures go to `out` and the walk still reports success.
Status RecursiveInotify::add_tree_locked(const std::filesystem::path& root,
                                         const std::filesystem::path& folder, bool is_root,
                                         std::vector<FsNotification>& out,
                                         const std::set<std::filesystem::path>* known) {
    auto is_known = [&](const std::filesystem::path& path) {
        return known != nullptr && known->contains(path);
    };
    if (!is_known(folder)) {
        auto top = add_one_locked(root, folder, is_root);
        if (!top) {
            if (is_root) return fail(watch_failure_text(top.error()));
            if (!gone(top.error())) {
                out.push_back(error_notification("Could not watch " + folder.string() + ": " +
                                                 watch_failure_text(top.error())));
            }
            return {};
        }
        if (is_root) roots_[root] = *top;
    }

    std::vector<std::filesystem::path> stack{folder};
    while (!stack.empty()) {
        auto dir = std::move(stack.back());
        stack.pop_back();
        // Mirrors the rule for watches: a link is followed only for the root's top folder. Without
        // O_NOFOLLOW, a folder swapped for a link after it was pushed would lead the walk out of
        // the tree.
        int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (dir == folder && is_root ? 0 : O_NOFOLLOW);
        int fd = ::open(dir.c_str(), flags);
        if (fd < 0) {
            int error_number = errno;
            if (!gone(error_number)) {
                out.push_back(error_notification("Could not list " + dir.string() + ": " +
                                                 os_error_text(error_number)));
            }
            continue;
        }
        // On success the stream owns fd and closedir() releases it; on failure fd is still ours
        // and must be closed by hand.
        DIR* listing = fdopendir(fd);
        if (listing == nullptr) {
            int error_number = errno;
            ::close(fd);
            out.push_back(error_notification("Could not list " + dir.string() + ": " +
                                             os_error_text(error_number)));
            continue;
        }
        while (true) {
            // readdir() returns null both at the end and on an error, and only errno tells them
            // apart, so it is cleared before each call.
            errno = 0;
            dirent* entry = readdir(listing);
            if (entry == nullptr) {
                if (errno != 0) {
                    out.push_back(error_notification("Could not list " + dir.string() + ": " +
                                                     os_error_text(errno)));
                }
                break;
            }
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            bool is_dir = entry->d_type == DT_DIR;
            // Some file systems do not fill in the entry type, so it is asked for separately,
            // without following links. An entry that cannot be examined counts as not a folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                is_dir = fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                         S_ISDIR(info.st_mode);
            }
            if (!is_dir || skip_folder(options_, root, dir, name)) continue;
            auto child = dir / std::string(name);
            // Already watched, but still walked: a new folder may sit anywhere below it.
            if (is_known(child)) {
                stack.push_back(std::move(child));
                continue;
            }
            auto added = add_one_locked(root, child, false);
            if (!added) {
                int error_number = added.error();
                if (gone(error_number)) continue;
                out.push_back(error_notification("Could not watch " + child.string() + ": " +
                                                 watch_failure_text(error_number)));
                if (error_number == ENOSPC) {
                    // Out of watches: every later folder would fail the same way.
                    closedir(listing);
                    return {};
                }
                continue;
            }
            // Reached only once the watch is in place, so a folder that could not be watched is
            // not descended into and gets one error rather than one for each folder below it.
            stack.push_back(std::move(child));
        }
        closedir(listing);
    }
    return {};
}

Status RecursiveInotify::watch_recursive(const std::filesystem::path& root) {
    // The kernel would end the path at a NUL and watch the folder named by the bytes before it.
    if (root.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
    std::lock_guard lock(mutex_);
    if (roots_.contains(root)) return {};
    std::vector<FsNotification> problems;
    // Failures below the root are collected apart and then queued, so the root stays watched and
    // the next wait() answers ready at once because of them.
    auto added = add_tree_locked(root, root, true, problems);
    if (!added) return added;
    for (auto& problem : problems) pending_.push_back(std::move(problem));
    return {};
}

// Goes by path, whichever root a watch belongs to. The result of inotify_rm_watch is ignored
// because the kernel may have removed the watch already. Records still queued for a dropped
// descriptor, including the IN_IGNORED that the removal itself causes, find no entry in watches_
// and are skipped by parse_event_records.
void RecursiveInotify::drop_subtree_locked(const std::filesystem::path& path) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (path_within(it->second.path, path)) {
            inotify_rm_watch(inotify_fd_, it->first);
            auto root = roots_.find(it->second.root);
            // Only when this watch is the root's top folder; losing a subfolder leaves the root
            // watched.
            if (root != roots_.end() && root->second == it->first) roots_.erase(root);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
}

// `root` must not refer to a path stored inside watches_: the loop erases those entries while
// still comparing against it.
void RecursiveInotify::drop_root_locked(const std::filesystem::path& root) {
    for (auto it = watches_.begin(); it != watches_.end();) {
        if (it->second.root == root) {
            inotify_rm_watch(inotify_fd_, it->first);
            it = watches_.erase(it);
        } else {
            ++it;
        }
    }
    roots_.erase(root);
}

Status RecursiveInotify::unwatch(const std::filesystem::path& root) {
    std::lock_guard lock(mutex_);
    if (!roots_.contains(root)) return fail(root.string() + " is not watched");
    drop_root_locked(root);
    return {};
}

std::vector<std::filesystem::path> RecursiveInotify::watched_roots() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> roots;
    for (const auto& [root, wd] : roots_) roots.push_back(root);
    return roots;
}

std::size_t RecursiveInotify::watch_count() const {
    std::lock_guard lock(mutex_);
    return watches_.size();
}

RecursiveInotify::Wait RecursiveInotify::wait(std::optional<std::chrono::milliseconds> timeout) {
    {
        std::lock_guard lock(mutex_);
        // Queued errors make neither descriptor readable, so without this check poll() could sleep
        // while they wait to be read.
        if (!pending_.empty()) return Wait::ready;
    }
    pollfd fds[2] = {{wake_fd_, POLLIN, 0}, {inotify_fd_, POLLIN, 0}};
    // poll() takes a negative time as no limit, so a timeout of -5 ms is raised to 0 and returns
    // at once; only an absent timeout becomes -1.
    int millis = timeout ? static_cast<int>(std::max<std::int64_t>(0, timeout->count())) : -1;
    while (true) {
        int ready = ::poll(fds, 2, millis);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return Wait::ready;  // read_available reports the failure
        // Looked at before the inotify descriptor, so a stop request wins over events waiting in
        // the kernel.
        if (fds[0].revents != 0) return Wait::stopped;
        return ready == 0 ? Wait::timeout : Wait::ready;
    }
}

void RecursiveInotify::request_stop() {
    std::uint64_t one = 1;
    // The counter stays readable once written, so every later wait answers stopped.
    [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
}

std::vector<FsNotification> RecursiveInotify::read_available() {
    std::vector<FsNotification> out;
    {
        std::lock_guard lock(mutex_);
        // The lock ends with this block because parse_event_records takes mutex_ itself; holding
        // it across that call would deadlock.
        out.swap(pending_);
    }
    alignas(inotify_event) static thread_local std::byte buffer[read_buffer_bytes];
    for (int i = 0; i < reads_per_call; ++i) {
        ssize_t count = ::read(inotify_fd_, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) {
                out.push_back(error_notification("Could not read file-system notifications: " +
                                                 os_error_text(errno)));
            }
            break;
        }
        if (count == 0) break;
        auto notes = parse_event_records(std::span<const std::byte>(buffer, std::size_t(count)));
        for (auto& note : notes) out.push_back(std::move(note));
    }
    return out;
}

std::vector<FsNotification> RecursiveInotify::parse_event_records(
    std::span<const std::byte> records) {
    std::vector<FsNotification> out;
    std::lock_guard lock(mutex_);
    std::size_t offset = 0;
    // Each record is a fixed header followed by `len` bytes of NUL-padded name. With a 16-byte
    // header and len 16, a name "a.txt" starts at 16, the next record starts at 32, and strnlen
    // cuts the padding to leave 5 characters.
    while (offset + sizeof(inotify_event) <= records.size()) {
        inotify_event header{};
        // Copied out rather than cast, since the caller's span need not be aligned for
        // inotify_event.
        std::memcpy(&header, records.data() + offset, sizeof header);
        std::size_t name_at = offset + sizeof header;
        if (header.len > records.size() - name_at) break;  // a truncated record
        offset = name_at + header.len;
        const char* name_bytes = reinterpret_cast<const char*>(records.data() + name_at);
        std::string name(name_bytes, strnlen(name_bytes, header.len));

        // Must come before the lookup: an overflow record carries descriptor -1, which belongs to
        // no watch and would be skipped.
        if (header.mask & IN_Q_OVERFLOW) {
            FsNotification lost;
            lost.rescan = true;
            out.push_back(std::move(lost));
            // The creations of folders may be among what was lost: without a new look, nothing
            // below such a folder would ever be reported.
            std::set<std::filesystem::path> known;
            for (const auto& [wd, watched] : watches_) known.insert(watched.path);
            std::vector<std::filesystem::path> roots;
            for (const auto& [root, wd] : roots_) roots.push_back(root);
            // If "/w/a" is known and "/w/a/new" was created during the overflow, the walk passes
            // through "/w/a" and adds a watch for "/w/a/new" only.
            for (const auto& root : roots) add_tree_locked(root, root, true, out, &known);
            continue;
        }
        auto found = watches_.find(header.wd);
        if (found == watches_.end()) continue;  // a watch already dropped
        // A copy, because the entry may be erased below while its root and path are still in use.
        Watch watch = found->second;

        // Bookkeeping only, with no notification. Taking the root out of roots_ is what lets a
        // later watch_recursive on the same path start afresh.
        if (header.mask & IN_IGNORED) {
            // The folder is gone (deleted, unmounted) or its watch was removed.
            auto root = roots_.find(watch.root);
            if (root != roots_.end() && root->second == header.wd) roots_.erase(root);
            watches_.erase(found);
            continue;
        }

        auto path = name.empty() ? watch.path : watch.path / name;
        FsNotification note;
        note.kind = kind_of(header.mask);
        note.paths.push_back(path);
        out.push_back(std::move(note));

        bool is_dir = (header.mask & IN_ISDIR) != 0;
        // Subfolders may exist before the new watch does: `mkdir -p a/b/c` may report just "a",
        // and the walk then finds "b" and "c".
        if (is_dir && (header.mask & (IN_CREATE | IN_MOVED_TO)) && !name.empty() &&
            !skip_folder(options_, watch.root, watch.path, name)) {
            add_tree_locked(watch.root, path, false, out);
        }
        // Watches stay with a moved folder and would keep reporting its old path. Renaming "/w/a"
        // to "/w/b" drops the watches at and below "/w/a" here, and the IN_MOVED_TO record then
        // adds new ones under "/w/b".
        if (is_dir && (header.mask & IN_MOVED_FROM) && !name.empty()) drop_subtree_locked(path);
        if (header.mask & IN_MOVE_SELF) {
            // A watch follows the folder to its new place, where its paths would be wrong.
            auto root = roots_.find(watch.root);
            if (root != roots_.end() && root->second == header.wd) {
                drop_root_locked(watch.root);
            } else {
                drop_subtree_locked(watch.path);
            }
        }
    }
    return out;
}

}  // namespace vantorel::platform
