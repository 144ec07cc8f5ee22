/*
 * Runs the driver as a child with a pipe on its standard input and another on its standard output,
 * and speaks one JSON document a line over them. send numbers each call and wait_for reads until
 * that number comes back, filing whatever else arrives on the way, so answers may be collected in
 * any order. Nothing reads the output in the background: events() holds just what earlier wait_for
 * calls passed. finish ends the child by closing its input; without it, the destructor kills the
 * child.
 */
#include "support/ipc_client.hpp"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

extern char** environ;

namespace vantorel::testing {

std::filesystem::path IpcClient::driver_path() {
    const char* path = std::getenv("VANTOREL_IPC");
    return path != nullptr ? path : VANTOREL_IPC_DEFAULT;
}

IpcClient::IpcClient(const std::filesystem::path& home, const std::filesystem::path& error_output,
                     std::vector<std::string> arguments, std::vector<std::string> launcher) {
    int to_child[2];
    int from_child[2];
    // Close-on-exec keeps the parent's ends out of the child. A child holding its own copy of
    // to_child[1] would never see end of input when finish closes in_fd_. The copies dup2 makes on
    // 0 and 1 don't carry the flag.
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    if (!error_output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, error_output.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    }

    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        // The inherited values are dropped, so the two added below are the only ones the child can
        // find.
        if (text.rfind("HOME=", 0) == 0 || text.rfind("XDG_DATA_HOME=", 0) == 0) continue;
        env_text.push_back(text);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
    std::vector<char*> env;
    // Pointers are taken once env_text is complete, as a growing vector moves its strings and
    // would leave earlier pointers dangling.
    for (auto& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);

    std::string driver = driver_path().string();
    std::vector<char*> argv;
    for (std::string& part : launcher) argv.push_back(part.data());
    argv.push_back(driver.data());
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // With a launcher this is its first part, otherwise the driver. posix_spawn does not search
    // PATH, so a launcher must be given as a path.
    const std::string program = argv.front();
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), env.data()) != 0) {
        throw std::runtime_error("could not start " + program);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_fd_ = to_child[1];
    out_ = fdopen(from_child[0], "r");
}

IpcClient::~IpcClient() {
    // finish sets pid_ and in_fd_ to -1, so neither is waited for or closed twice.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    if (in_fd_ >= 0) ::close(in_fd_);
    if (out_ != nullptr) fclose(out_);
}

void IpcClient::send_raw(const std::string& line) {
    std::string text = line + "\n";
    if (::write(in_fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        throw std::runtime_error("write to vantorel-ipc failed");
    }
}

int IpcClient::send(const std::string& command, const nlohmann::json& args) {
    int id = next_id_++;
    send_raw(nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump());
    return id;
}

nlohmann::json IpcClient::read_line() {
    std::string line;
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c;
    while ((c = fgetc(out_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
    // Text before the end of output without a newline still counts as a line; only an empty read
    // at the end throws.
    if (line.empty() && c == EOF) throw std::runtime_error("vantorel-ipc closed its output");
    last_line_ = line;
    return nlohmann::json::parse(line);
}

nlohmann::json IpcClient::wait_for(int id) {
    for (;;) {
        // Answers stay in the map, so waiting again for the same id returns at once.
        if (auto found = answers_.find(id); found != answers_.end()) return found->second;
        nlohmann::json line = read_line();
        if (line.contains("event")) {
            events_.push_back(line);
        } else {
            answers_[line.at("id").get<int>()] = line;
            // Kept beside the parsed value because nlohmann::json sorts object keys and loses the
            // order written.
            raw_answers_[line.at("id").get<int>()] = last_line_;
        }
    }
}

std::string IpcClient::raw_answer(int id) const {
    auto found = raw_answers_.find(id);
    return found == raw_answers_.end() ? std::string() : found->second;
}

int IpcClient::finish() {
    ::close(in_fd_);
    in_fd_ = -1;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A child ended by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const nlohmann::json& entry_named(const nlohmann::json& entries, const std::string& folder) {
    for (const auto& entry : entries) {
        if (entry["folder"] == folder) return entry;
    }
    // Static, so the reference returned is still valid after the call. A found entry is a
    // reference into `entries`, which must outlive it.
    static const nlohmann::json none;
    ADD_FAILURE() << "no entry " << folder;
    return none;
}

nlohmann::json call_once(const std::filesystem::path& home, const std::string& command,
                         const nlohmann::json& args) {
    IpcClient client(home);
    int id = client.send(command, args);
    nlohmann::json answer = client.wait_for(id);
    client.finish();
    return answer;
}

}  // namespace vantorel::testing
