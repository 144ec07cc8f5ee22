// A loopback SSH host that plays GitHub's SSH side for the push and checkout tests: the system's
// sshd, started by the test on 127.0.0.1 and a free port with throw-away host and user keys,
// keys only, no PAM, and a forced command that serves only git-upload-pack and git-receive-pack
// of bare repositories below the test's folder. The account `git` of the URLs exists for that
// sshd alone: a copy of /etc/passwd with a `git` entry is bound over the real one inside a
// private mount namespace (with a private /run for sshd's own folder).
//
// OpenSSH reads ~/.ssh from the account's home, not from $HOME, so clients reach the host through
// client_bin(): an `ssh` there runs /usr/bin/ssh with this host's own configuration (github.com
// is 127.0.0.1 and the port, the user key, the host key pinned, BatchMode). Put that folder
// first on PATH and the product's own URLs (git@github.com:..., ssh://git@github.com/...) work
// unchanged.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace vantorel::testing {

class LoopbackSshHost {
public:
    explicit LoopbackSshHost(const std::filesystem::path& work);
    ~LoopbackSshHost();
    LoopbackSshHost(const LoopbackSshHost&) = delete;
    LoopbackSshHost& operator=(const LoopbackSshHost&) = delete;

    // Bare repositories served as /{owner}/{name}.git.
    std::filesystem::path repositories() const { return work_ / "repos"; }
    std::filesystem::path client_bin() const { return work_ / "bin"; }

private:
    std::filesystem::path work_;
    pid_t pid_ = -1;
};

}  // namespace vantorel::testing
