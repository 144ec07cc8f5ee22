// The isolated push against a loopback sshd that answers for github.com.
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "publish/push.hpp"
#include "support/ssh_host.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// Puts the loopback host's client programs ahead of the system's on PATH for the length of a test,
// so the push under test reaches the local host without being told about it.
class IsolatedPush : public testing::ScanEnvironment {
protected:
    void SetUp() override {
        ScanEnvironment::SetUp();
        const char* path = std::getenv("PATH");
        saved_path_ = path ? path : "/usr/bin:/bin";
        // The host keeps its files under work_, so the base class has to be set up first; TearDown
        // goes the opposite way.
        ssh_.emplace(work_ / "ssh");
        setenv("PATH", (ssh_->client_bin().string() + ":" + saved_path_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_path_.c_str(), 1);
        ssh_.reset();
        ScanEnvironment::TearDown();
    }

    // Makes the empty repository that a push to octo/name should reach. It is bare because Git
    // refuses by default to update a branch that is checked out.
    fs::path bare(const std::string& name) {
        const fs::path dir = ssh_->repositories() / "octo" / (name + ".git");
        fs::create_directories(dir);
        git(dir, {"init", "-q", "--bare", "-b", "main"});
        return dir;
    }

    std::optional<testing::LoopbackSshHost> ssh_;
    std::string saved_path_;
};

TEST_F(IsolatedPush, SendsExactlyTheCommitWhateverTheProjectConfigures) {
    struct Case { const char* folder; };
    // Git separates the entries of path lists such as GIT_ALTERNATE_OBJECT_DIRECTORIES with
    // colons, so a folder with one in its name is tried too.
    for (const Case& c : {Case{"plain"}, Case{"with:colon"}}) {
        SCOPED_TRACE(c.folder);
        const std::string name = std::string(c.folder) == "plain" ? "plain" : "colon";
        const fs::path remote = bare(name);
        auto dir = repo(c.folder);
        put(dir / "a.txt", "a\n");
        commit_all(dir, "first");
        git(dir, {"tag", "v1"});
        const std::string commit = git_line(dir, {"rev-parse", "HEAD"});
        // None of these may change where the push goes or run anything.
        git(dir, {"config", "url.ssh://git@github.com/elsewhere/.pushInsteadOf", "ssh://git@github.com/octo/"});
        git(dir, {"config", "remote.pushDefault", "origin"});
        git(dir, {"config", "core.hooksPath", (work_ / "hooks").string()});
        put(work_ / "hooks/pre-push", "#!/bin/sh\ntouch '" + (work_ / "hook-ran").string() + "'\n");
        // Git skips a hook that is not executable, and the test would then prove nothing.
        fs::permissions(work_ / "hooks/pre-push", fs::perms::owner_all);
        // The file is a valid Git configuration, so a configuration path "NUL" resolved inside the
        // project would redirect the push.
        put(dir / "NUL", "[url \"ssh://git@github.com/elsewhere/\"]\n\tinsteadOf = ssh://git@github.com/octo/\n");
        const std::string config_before = testing::read_file(dir / ".git/config");

        auto pushed = push_isolated(dir, ssh_remote_url("octo", name), "main", commit);
        ASSERT_TRUE(pushed) << pushed.error().message;
        // The branch must be the only ref; the tag v1 stays behind.
        EXPECT_EQ(git_line(remote, {"for-each-ref", "--format=%(refname) %(objectname)"}),
                  "refs/heads/main " + commit);
        EXPECT_FALSE(fs::exists(work_ / "hook-ran"));
        EXPECT_EQ(testing::read_file(dir / ".git/config"), config_before);
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(IsolatedPush, RefusesOtherTransportsAndOtherHistoryWithoutForce) {
    const fs::path remote = bare("app");
    auto dir = repo("app");
    put(dir / "a.txt", "a\n");
    commit_all(dir, "first");
    const std::string first = git_line(dir, {"rev-parse", "HEAD"});
    // The address leads to a real repository, so the refusal is due to the transport and not to a
    // missing target.
    auto file_url = push_isolated(dir, "file://" + remote.string(), "main", first);
    ASSERT_FALSE(file_url);
    EXPECT_TRUE(file_url.error().message.starts_with("Could not push the repository: ")) << file_url.error().message;
    EXPECT_EQ(git_line(remote, {"for-each-ref"}), "");

    ASSERT_TRUE(push_isolated(dir, ssh_remote_url("octo", "app"), "main", first));
    // An orphan branch shares no ancestor with the first commit, so moving main to it is not a
    // fast-forward.
    git(dir, {"checkout", "-q", "--orphan", "other"});
    commit_all(dir, "unrelated");
    const std::string unrelated = git_line(dir, {"rev-parse", "HEAD"});
    auto refused = push_isolated(dir, ssh_remote_url("octo", "app"), "main", unrelated);
    ASSERT_FALSE(refused);
    EXPECT_EQ(git_line(remote, {"rev-parse", "main"}), first);
    EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace vantorel
