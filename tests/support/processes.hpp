// Probes of processes that test scripts start: the ids a script recorded, and whether one still
// runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantorel::testing {

// The processes a test script recorded, one id a line.
std::vector<pid_t> recorded_pids(const std::filesystem::path& file);
// Gone, or a zombie waiting for a parent that is not us: either way it runs no more.
bool process_ended(pid_t pid);

// Runs `body` in a forked child as uid and gid 65534 when the test runs as root (root passes every
// permission check, which would hide the faults a test is about) and returns the text it gave, or
// "child failed".
std::string run_unprivileged(const std::function<std::string()>& body);

// Another process holding the app icon install lock of `project` until this holder is dropped.
class InstallLockHolder {
public:
    explicit InstallLockHolder(const std::filesystem::path& project);
    ~InstallLockHolder();
    InstallLockHolder(const InstallLockHolder&) = delete;
    InstallLockHolder& operator=(const InstallLockHolder&) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace vantorel::testing
