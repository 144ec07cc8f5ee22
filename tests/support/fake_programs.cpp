#include "support/fake_programs.hpp"

#include <cstdlib>
#include <thread>

#include "support/temp_dir.hpp"

namespace vantorel::testing {

void write_program(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

std::string recording_body(const std::filesystem::path& record) {
    const std::string file = "'" + record.string() + "'";
    return "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$PWD\"; } > " +
           file + ".part\n/bin/mv " + file + ".part " + file + "\n";
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

ScopedEnv::~ScopedEnv() {
    if (previous_) {
        ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

bool wait_for_record(const std::filesystem::path& path, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace vantorel::testing
