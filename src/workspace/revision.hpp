// The workspace revision: 16 lower-case hexadecimal digits that change whenever something a scan
// would show may have changed — a root, its availability, the set of folders directly below it,
// a folder's last-write time, a project's Git metadata files, its configuration file or icon.
//
// It is far cheaper than a scan: one listing per root, a few metadata reads per project, the
// configuration fingerprint, and a bounded `git rev-parse` only where `.git` is a file (linked
// worktrees, submodules; two more where a metadata path holds a line feed). The page polls it and rescans when it moved; the full scan computes it
// before and after its work and accepts its result only when both agree. The hash is SipHash-1-3
// with zero keys, so equal workspaces give equal revisions across calls and runs; the value is
// only ever compared for equality. The stamps of one root are made on up to 8 threads and fed in
// a fixed order. compute_workspace_revision never fails: every problem it meets
// is folded into the hash. A plain blocking function without shared state.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "workspace/settings.hpp"
#include "workspace/siphash.hpp"

namespace vantorel {

std::string compute_workspace_revision(const std::vector<WorkspaceRoot>& roots);

// The processors this process may run on (its affinity mask, so `taskset` counts), at least 1.
std::size_t available_parallelism();

// The hash of one project's Git metadata: the `.git` entry and, for each metadata directory (the
// `.git` directory itself, or what `rev-parse` names for a `.git` file), the directory and its
// config, config.worktree, HEAD, index, packed-refs, FETCH_HEAD and shallow files.
std::uint64_t project_git_state(const std::filesystem::path& project_folder);

// One directory directly below a root, as the root's listing shows it (links not followed).
struct RootDirectoryEntry {
    std::string name;      // the entry name with invalid UTF-8 replaced by U+FFFD
    std::string raw_name;  // the bytes on disk
    bool valid_name = true;
    struct ::statx metadata {};  // type, inode, last-write and birth time, taken without following
};

// The directories of a listing that are not symbolic links, in listing order; other kinds are
// skipped. An entry that vanished between the listing and its metadata is skipped too.
struct RootListingFailure {
    bool opening = false;  // the listing could not be opened (else an entry could not be read)
    int error_number = 0;
};
tl::expected<std::vector<RootDirectoryEntry>, RootListingFailure> list_root_directories(
    const std::filesystem::path& root_path);

}  // namespace vantorel
