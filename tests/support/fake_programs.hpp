// Fake programs for the tool tests: small scripts that record what they were started with, an
// environment variable set for one test, and waiting for a file a detached program writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vantorel::testing {

// Writes an executable "#!/bin/sh" script with that body.
void write_program(const std::filesystem::path& path, const std::string& body);

// A body that writes its arguments, one a line, to `record` (then its working folder as "cwd=").
std::string recording_body(const std::filesystem::path& record);

// A Python program (a project command may not be a shell script) that starts three sleepers
// that outlive it unless their tree is ended: one in the background, one in a session of its own
// and one whose parent exits at once (an orphan). It records its own id and theirs, one a line,
// in the file its first argument names (moved into place once complete), then waits.
void write_process_tree_program(const std::filesystem::path& path);

// Sets (or, with nullopt, unsets) a variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

// Waits until the file exists (the recording body moves it into place once complete).
bool wait_for_record(const std::filesystem::path& path,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace vantorel::testing
