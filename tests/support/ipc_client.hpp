// Drives the vantorel-ipc test driver as a child process: send JSON lines, read answers by id.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantorel::testing {

class IpcClient {
public:
    // Starts the driver with HOME and XDG_DATA_HOME pointing at `home` (XDG_DATA_HOME = home/data).
    // With `error_output`, the driver's standard error goes to that file instead of ours;
    // `arguments` follow the program name. With `launcher` (a program and its arguments, such as
    // strace), the driver runs under it: pid() is then the launcher's.
    explicit IpcClient(const std::filesystem::path& home,
                       const std::filesystem::path& error_output = {},
                       std::vector<std::string> arguments = {},
                       std::vector<std::string> launcher = {});
    ~IpcClient();
    IpcClient(const IpcClient&) = delete;
    IpcClient& operator=(const IpcClient&) = delete;

    // Sends one call and returns its id.
    int send(const std::string& command, const nlohmann::json& args = nlohmann::json::object());
    void send_raw(const std::string& line);
    // Reads lines until the answer with `id` arrives (events and other answers are kept).
    nlohmann::json wait_for(int id);
    // The answer's line exactly as the driver wrote it (key order kept); after wait_for(id).
    std::string raw_answer(int id) const;
    // Closes input and waits for the driver to exit; returns its exit status.
    int finish();
    std::vector<nlohmann::json> events() const { return events_; }
    // The driver's process id, for tests that stop or kill it mid-command.
    pid_t pid() const { return pid_; }

    static std::filesystem::path driver_path();

private:
    nlohmann::json read_line();

    pid_t pid_ = -1;
    int in_fd_ = -1;
    FILE* out_ = nullptr;
    int next_id_ = 1;
    std::map<int, nlohmann::json> answers_;
    std::map<int, std::string> raw_answers_;
    std::string last_line_;
    std::vector<nlohmann::json> events_;
};

// The entry for `folder` among a scan's entries or a delta's upserts; a test failure (and a null
// value) when there is none.
const nlohmann::json& entry_named(const nlohmann::json& entries, const std::string& folder);

// One call in a fresh driver: start, call, finish.
nlohmann::json call_once(const std::filesystem::path& home, const std::string& command,
                         const nlohmann::json& args = nlohmann::json::object());

}  // namespace vantorel::testing
