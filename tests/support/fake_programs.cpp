/*
 * Writes small executable scripts, changes environment variables for a scope and polls for files.
 * The recording shell body and the Python program both build their record under a name ending in
 * .part and rename it last, so wait_for_record, which checks only that the path exists, never
 * reports half a record. ScopedEnv puts back in its destructor what its constructor saved; the
 * environment belongs to the whole process, so nested instances for one name must end in reverse
 * order.
 */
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
    // The single quotes keep spaces and dollar signs literal in the shell, so the path itself must
    // hold no single quote.
    const std::string file = "'" + record.string() + "'";
    return "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'cwd=%s\\n' \"$PWD\"; } > " +
           file + ".part\n/bin/mv " + file + ".part " + file + "\n";
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // Copied at once, because setenv may invalidate the pointer getenv gave. An unset variable
    // leaves previous_ empty, so the destructor unsets it again instead of setting it to "".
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

void write_process_tree_program(const std::filesystem::path& path) {
    // The orphan's id comes back through a pipe, since only the middle process that forked it
    // knows it.
    write_file(path,
               "#!/usr/bin/python3\nimport os, subprocess, sys, time\n"
               "pids = [os.getpid()]\n"
               "pids.append(subprocess.Popen(['/bin/sleep', '600']).pid)\n"
               "pids.append(subprocess.Popen(['/bin/sleep', '600'], start_new_session=True).pid)\n"
               "r, w = os.pipe()\n"
               "if os.fork() == 0:\n"
               "    orphan = os.fork()\n"
               "    if orphan == 0:\n"
               "        os.execv('/bin/sleep', ['sleep', '600'])\n"
               "    os.write(w, str(orphan).encode())\n"
               "    os._exit(0)\n"
               "os.wait()\n"
               "pids.append(int(os.read(r, 32)))\n"
               "open(sys.argv[1] + '.part', 'w').write(''.join('%d\\n' % p for p in pids))\n"
               "os.rename(sys.argv[1] + '.part', sys.argv[1])\n"
               "time.sleep(600)\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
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
