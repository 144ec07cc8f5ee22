// Probes of processes that test scripts start: the ids a script recorded, and whether one still
// runs.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <vector>

namespace vantorel::testing {

// The processes a test script recorded, one id a line.
std::vector<pid_t> recorded_pids(const std::filesystem::path& file);
// Gone, or a zombie waiting for a parent that is not us: either way it runs no more.
bool process_ended(pid_t pid);

}  // namespace vantorel::testing
