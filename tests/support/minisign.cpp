/*
 * Makes real keys and signatures by running the minisign program on files in the key's temporary
 * folder. The constructor creates the pair and keeps the public file's text; sign writes the
 * message to a file, has it signed and reads the signature back. run_minisign blocks until the
 * program ends and throws unless it exits with 0, so the reads that follow it find finished files.
 */
#include "support/minisign.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include <sodium.h>

extern char** environ;

namespace vantorel::testing {

namespace {

void run_minisign(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/minisign");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With /dev/null as input, a prompt would meet end of file instead of hanging the test run.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::runtime_error("minisign could not be started");
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("minisign failed");
    }
}

}  // namespace

std::string base64(const std::string& bytes) {
    const std::size_t size = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // The encoded length includes the closing NUL: 3 bytes give 4 characters and a size of 5, cut
    // back to 4 here.
    out.resize(size - 1);
    return out;
}

MinisignKey::MinisignKey() {
    run_minisign({"-G", "-W", "-f", "-p", (dir_ / "key.pub").string(), "-s",
                  (dir_ / "key.sec").string()});
    public_key_text_ = read_file(dir_ / "key.pub");
}

std::string MinisignKey::public_key_base64() const { return base64(public_key_text_); }

std::string MinisignKey::sign(const std::string& bytes, bool legacy,
                              const std::string& trusted_comment) const {
    // Shared by all keys and atomic, so each message gets a file name of its own, also when
    // threads sign at the same time.
    static std::atomic<int> counter{0};
    const std::string name = "message-" + std::to_string(counter++);
    write_file(dir_ / name, bytes);
    std::vector<std::string> args{"-S", "-s", (dir_ / "key.sec").string(), "-m",
                                  (dir_ / name).string(), "-t", trusted_comment};
    if (legacy) args.push_back("-l");
    run_minisign(args);
    // minisign puts the signature beside the message, under its name plus ".minisig".
    return read_file(dir_ / (name + ".minisig"));
}

const MinisignKey& updater_test_key() {
    static const MinisignKey key;
    return key;
}

const MinisignKey& other_test_key() {
    // A static separate from the one in updater_test_key, so the two pairs differ. Each is made on
    // first use.
    static const MinisignKey key;
    return key;
}

std::string MinisignKey::sign_base64(const std::string& bytes, bool legacy) const {
    return base64(sign(bytes, legacy));
}

}  // namespace vantorel::testing
