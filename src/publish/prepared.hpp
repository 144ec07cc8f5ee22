// What a publish's local preparation did, and the Git helpers the preparation, its rollback and
// the push share: a Git run with hooks off, a backup of the Git index and its later comparison,
// and (from git/default_gitignore.hpp) the default .gitignore.
//
// Every Git run here is the runner's unbounded run in the project folder; failures read
// "{context}: could not start git: {cause}" or "{context}: {cause}".
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "git/default_gitignore.hpp"
#include "git/index_limit.hpp"

namespace vantorel {

// The index file as it was: where Git keeps it, and its bytes (none when there was no index).
struct GitIndexBackup {
    std::filesystem::path path;
    std::optional<std::string> contents;
};

// The .gitignore this preparation created, held open for as long as the record lives, with the
// identity taken from that descriptor.
class GeneratedGitignore {
public:
    GeneratedGitignore() = default;
    GeneratedGitignore(int fd, dev_t device, ino_t inode) : fd_(fd), device_(device), inode_(inode) {}
    GeneratedGitignore(GeneratedGitignore&& other) noexcept;
    GeneratedGitignore& operator=(GeneratedGitignore&& other) noexcept;
    GeneratedGitignore(const GeneratedGitignore&) = delete;
    GeneratedGitignore& operator=(const GeneratedGitignore&) = delete;
    ~GeneratedGitignore();

    int fd() const { return fd_; }
    dev_t device() const { return device_; }
    ino_t inode() const { return inode_; }

private:
    int fd_ = -1;
    dev_t device_ = 0;
    ino_t inode_ = 0;
};

struct PreparedPublish {
    std::optional<GeneratedGitignore> generated_gitignore;
    std::string branch;
    std::string commit;
    std::vector<std::string> steps;
    std::optional<std::string> branch_ref;
    std::optional<GitIndexBackup> index_before_staging;
    std::optional<GitIndexBackup> index_after_staging;
    std::optional<std::string> tree;
    bool initialized = false;
    bool commit_attached = false;
    bool branch_update_started = false;
    // The commit the started branch update attaches: a run cut short (a quit) may have attached
    // it or not, and the rollback asks the branch which.
    std::string attaching_commit;
    // The reviewed tree the staging must stage, set once the staging began: a staging cut short
    // may have left the staged index or the old one, and the rollback tells them apart by their
    // tree.
    std::string reviewed_tree;
};

// Git in the folder with core.hooksPath on a fresh empty temporary folder (removed afterwards,
// whatever happened); the trimmed standard output.
Result<std::string> run_git_without_hooks(const std::filesystem::path& folder,
                                          const std::vector<std::string>& args,
                                          const std::string& context);

// The runner's unbounded run in the folder; its trimmed standard output.
Result<std::string> git_output_text(const std::filesystem::path& folder,
                                    std::initializer_list<std::string_view> args,
                                    const std::string& context);

Result<GitIndexBackup> backup_git_index(const std::filesystem::path& folder);

// True when the index file now is what the backup holds (absent and absent included).
Result<bool> inspect_git_index(const GitIndexBackup& backup);

}  // namespace vantorel
