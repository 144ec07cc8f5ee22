// Reading and identifying files inside a project folder. Every read of a project file goes
// through open_project_root: the root is opened once, the file is reached beneath it without any
// symbolic link and without leaving it, and the root is reopened by path afterwards to prove it
// is still the same directory. Nothing here keeps state: each call opens, checks and closes.
//
// Outcomes: std::nullopt means the file is missing (only ENOENT/ENOTDIR); a present value is the
// handle, the bytes or a snapshot; every other failure is an Error with the one sentence the page
// shows. FIFOs, sockets and devices are refused without ever blocking (files open O_NONBLOCK).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// Largest `.vantorel.yaml` (and any snapshot) that is read.
inline constexpr std::size_t project_config_size_limit = 65536;

// st_dev + st_ino of an open file or directory.
struct FileIdentity {
    std::uint64_t volume_serial_number = 0;
    std::uint64_t file_index = 0;
    bool operator==(const FileIdentity&) const = default;
};

// One regular project file as it was seen: its bytes and identity. `attributes` is st_mode and
// only carries permissions over to a replacement; it takes no part in matching.
struct ProjectFileSnapshot {
    std::string contents;
    std::uint64_t file_index = 0;
    std::uint64_t volume_serial_number = 0;
    std::uint32_t attributes = 0;

    FileIdentity identity() const { return FileIdentity{volume_serial_number, file_index}; }
    // Same identity, same length, same bytes.
    bool matches(const ProjectFileSnapshot& other) const;
    bool matches(std::string_view bytes, const FileIdentity& identity) const;
};

// An owned, open descriptor; closed when dropped.
class ProjectFileHandle {
public:
    ProjectFileHandle() = default;
    explicit ProjectFileHandle(int fd) : fd_(fd) {}
    ProjectFileHandle(ProjectFileHandle&& other) noexcept : fd_(other.release()) {}
    ProjectFileHandle& operator=(ProjectFileHandle&& other) noexcept;
    ProjectFileHandle(const ProjectFileHandle&) = delete;
    ProjectFileHandle& operator=(const ProjectFileHandle&) = delete;
    ~ProjectFileHandle();

    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

private:
    int fd_ = -1;
};

// The identity of an open descriptor (fstat).
Result<FileIdentity> identify_open_file(int fd);

// A project root opened once (steps that check it is a real directory and find its final path),
// so that probing many usually-absent files costs one system call per file. Each present file
// is followed by a revalidation of the root by path.
class ProjectRoot {
public:
    static Result<ProjectRoot> open(const std::filesystem::path& root);

    // Missing, the open read-only handle of the file below the root, or a failure.
    Result<std::optional<ProjectFileHandle>> open_file(std::string_view relative) const;

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& final_path() const { return final_path_; }
    const FileIdentity& identity() const { return identity_; }
    int fd() const { return handle_.fd(); }

private:
    std::filesystem::path path_;
    std::filesystem::path final_path_;  // canonical form of the handle's final path
    FileIdentity identity_;
    ProjectFileHandle handle_;
};

// Opens the file at `relative` below `root`: missing, the open read-only handle, or a failure.
// `relative` may separate components with "/" or "\"; "..", a leading ".", or an absolute path
// is refused.
Result<std::optional<ProjectFileHandle>> open_project_root(const std::filesystem::path& root,
                                                           std::string_view relative);

// missing -> std::nullopt; present -> the bytes; failure -> Error with the one sentence.
Result<std::optional<std::string>> open_bounded_project_file(const std::filesystem::path& root,
                                                             std::string_view relative, std::size_t limit);
Result<std::optional<std::string>> open_bounded_project_file(const ProjectRoot& root, std::string_view relative,
                                                             std::size_t limit);

// Snapshot of one regular file of at most project_config_size_limit bytes; `label` names the file
// in messages in place of its path.
Result<std::optional<ProjectFileSnapshot>> inspect_project_file_identity(const std::filesystem::path& root,
                                                                         std::string_view relative,
                                                                         std::string_view label);

// As inspect_project_file_identity for a full path that must lie directly in `root`.
Result<std::optional<ProjectFileSnapshot>> verify_project_file_identity(const std::filesystem::path& root,
                                                                        const std::filesystem::path& target,
                                                                        std::string_view label);

// The identity of a project folder that must be a real directory (not a link).
Result<FileIdentity> check_project_directory_identity(const std::filesystem::path& folder);

// Proves the folder is still `expected_root` and `.vantorel.yaml` is exactly `expected_config`
// (or still absent when none is expected).
Status capture_project_config_target(const std::filesystem::path& root, const FileIdentity& expected_root,
                                     const std::optional<ProjectFileSnapshot>& expected_config);

// The final path of an open descriptor (readlink of /proc/self/fd/N).
Result<std::filesystem::path> resolve_open_file_path(int fd);

// Walks `relative` from the final root path without following links: missing, the canonical path
// of the file (inside the root), or a failure.
Result<std::optional<std::filesystem::path>> resolve_project_root_path(const std::filesystem::path& final_root,
                                                                       std::string_view relative);

// True when `child` equals `parent` or lies below it, components compared byte for byte.
bool paths_equal_normalized(const std::filesystem::path& parent, const std::filesystem::path& child);

}  // namespace vantorel
