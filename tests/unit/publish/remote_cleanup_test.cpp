/*
 * Checks the removal of local remotes once their GitHub repository has been deleted. Finding comes
 * first and yields a list of names; removal takes that list and looks at the repository again, so
 * remotes that vanished or appeared in between are noticed. The table test fixes which
 * configurations count as a match and which are refused as ambiguous. The last test fills a
 * repository's configuration with commands and shows that none of them runs while these functions
 * work.
 */
#include "publish/remote_cleanup.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/init.hpp"
#include "git/runner.hpp"
#include "platform/process.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"
#include "workspace/remotes.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using Names = std::vector<std::string>;

class LocalRemoteCleanup : public testing::GitFixture {
protected:
    static void add_remote(const fs::path& repo, const std::string& name, const std::string& url) {
        git(repo, {"remote", "add", name, url});
    }

    // Reads the names back from the configured fetch URLs. A gtest ASSERT cannot be used in a
    // function that returns a value, so a failed read is recorded with EXPECT and an empty list is
    // returned.
    static Names remote_names(const fs::path& repo) {
        const auto remotes = read_configured_remotes(repo, "url");
        EXPECT_TRUE(remotes) << remotes.error().message;
        Names names;
        if (!remotes) return names;
        for (const GitRemote& remote : *remotes) {
            // A remote with two url lines appears twice in a row: origin, origin, fork becomes
            // origin, fork. Only neighbours are compared, so this relies on the entries of one
            // remote standing together.
            if (names.empty() || names.back() != remote.name) names.push_back(remote.name);
        }
        return names;
    }

};

// One row of the table. The expected value is either the list of names or an error whose message
// has to match exactly.
struct MatchCase {
    std::string description;
    std::string config;            // appended to .git/config
    Result<Names> expected;        // for owner "Owner", repository "Repo"
};

TEST_F(LocalRemoteCleanup, FindsExactlyTheRemotesThatPointAtTheRepository) {
    // The two endings tell the refusals apart: the first is about URLs as written in the
    // configuration, the second about where they lead once Git's rewriting rules have been
    // applied.
    const std::string mixes = " mixes the selected GitHub repository with other fetch or push URLs";
    const std::string elsewhere = " resolves to another fetch or push destination";
    const std::vector<MatchCase> cases = {
        {"no remote", "", Names{}},
        {"one matching remote, letter case differing",
         "[remote \"origin\"]\n\turl = https://github.com/OWNER/repo.git\n", Names{"origin"}},
        {"several forms, sorted without regard to case",
         "[remote \"Upstream\"]\n\turl = git@github.com:owner/repo.git\n"
         "[remote \"origin\"]\n\turl = ssh://git@ssh.github.com:443/owner/REPO\n"
         "[remote \"backup\"]\n\turl = https://user:pw@github.com/owner/repo/\n"
         "\tpushurl = git@github.com:Owner/Repo.git\n",
         Names{"backup", "origin", "Upstream"}},
        {"another repository only",
         "[remote \"fork\"]\n\turl = https://github.com/someone/repo.git\n"
         "[remote \"local\"]\n\turl = /srv/repo.git\n",
         Names{}},
        {"a matching push URL alone",
         "[remote \"fork\"]\n\turl = https://github.com/someone/repo.git\n"
         "\tpushurl = https://github.com/owner/repo.git\n",
         Names{}},
        {"two URLs, one elsewhere",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "\turl = https://gitlab.com/owner/repo.git\n",
         fail("Local Git remote origin" + mixes)},
        {"push URL elsewhere",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "\tpushurl = https://github.com/owner/other.git\n",
         fail("Local Git remote origin" + mixes)},
        {"push URL that names no repository",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "\tpushurl = /srv/backup.git\n",
         fail("Local Git remote origin" + mixes)},
        {"fetch URL rewritten elsewhere",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "[url \"https://evil.example/\"]\n\tinsteadOf = https://github.com/\n",
         fail("Local Git remote origin" + elsewhere)},
        {"push URL rewritten elsewhere",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "[url \"https://github.com/owner/other\"]\n"
         "\tpushInsteadOf = https://github.com/owner/repo\n",
         fail("Local Git remote origin" + elsewhere)},
        {"a URL that names GitHub only after rewriting",
         "[remote \"origin\"]\n\turl = gh:owner/repo.git\n"
         "[url \"git@github.com:\"]\n\tinsteadOf = gh:\n",
         Names{}},  // as configured, "gh:owner/repo.git" names no GitHub repository
        {"rewritten into the repository but configured as it",
         "[remote \"origin\"]\n\turl = https://github.com/owner/repo.git\n"
         "[url \"git@github.com:\"]\n\tpushInsteadOf = https://github.com/\n",
         Names{"origin"}},
    };
    int index = 0;
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(c.description);
        // Every row gets a repository of its own (case0, case1 and so on), so remotes and
        // rewriting rules from one row cannot affect the next.
        const fs::path repo = make_repo("case" + std::to_string(index++));
        const fs::path config = repo / ".git" / "config";
        // The existing text is written back in front of the addition, which keeps the settings
        // that were made when the repository was created.
        write_file(config, read_file(config) + c.config);
        const Result<Names> found = find_matching_local_remotes(repo, "Owner", "Repo");
        if (c.expected) {
            ASSERT_TRUE(found) << found.error().message;
            // The order is compared as well, which is how the sorting without regard to case gets
            // checked.
            EXPECT_EQ(*found, *c.expected);
        } else {
            ASSERT_FALSE(found);
            EXPECT_EQ(found.error().message, c.expected.error().message);
        }
    }
}

TEST_F(LocalRemoteCleanup, RefusesAFolderThatIsNotItsOwnWorktree) {
    const fs::path plain = work_.path() / "plain";
    fs::create_directories(plain);
    const Result<Names> found = find_matching_local_remotes(plain, "owner", "repo");
    ASSERT_FALSE(found);
    // Only the start of the message is fixed; the reason after the colon is left open.
    EXPECT_TRUE(
        found.error().message.starts_with("Could not verify the initialized Git worktree: "))
        << found.error().message;
}

TEST_F(LocalRemoteCleanup, RemovesOnlyTheRemotesOfTheDeletedRepository) {
    const fs::path repo = make_repo("project");
    add_remote(repo, "origin", "https://github.com/owner/repo.git");
    add_remote(repo, "Upstream", "git@github.com:Owner/Repo.git");
    add_remote(repo, "fork", "https://github.com/someone/repo.git");
    add_remote(repo, "other", "git@github.com:owner/other.git");

    const Result<Names> listed = find_matching_local_remotes(repo, "owner", "repo");
    ASSERT_TRUE(listed) << listed.error().message;
    // Byte order would put Upstream first, since U is 85 and o is 111; the expected order ignores
    // case.
    ASSERT_EQ(*listed, (Names{"origin", "Upstream"}));
    // A name of the earlier list that has gone meanwhile is passed over.
    Names with_gone = *listed;
    with_gone.push_back("gone");

    const Result<Names> removed = remove_matching_local_remotes(repo, "owner", "repo", with_gone);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, (Names{"origin", "Upstream"}));
    // The survivors each differ from owner/repo in one part: fork has another owner, other has
    // another repository name.
    EXPECT_EQ(remote_names(repo), (Names{"fork", "other"}));
}

TEST_F(LocalRemoteCleanup, NothingToRemoveSucceedsEmpty) {
    const fs::path repo = make_repo("project");
    add_remote(repo, "fork", "https://github.com/someone/repo.git");
    // With no match in the repository and an empty list, the call reports success with no names,
    // not an error.
    const Result<Names> removed = remove_matching_local_remotes(repo, "owner", "repo", {});
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_TRUE(removed->empty());
    EXPECT_EQ(remote_names(repo), (Names{"fork"}));
}

TEST_F(LocalRemoteCleanup, ARemoteAddedAfterTheListingStaysAndIsReported) {
    const fs::path repo = make_repo("project");
    add_remote(repo, "origin", "https://github.com/owner/repo.git");
    const Result<Names> listed = find_matching_local_remotes(repo, "owner", "repo");
    ASSERT_TRUE(listed) << listed.error().message;
    // Added after the listing, so this name is missing from the list passed below although its URL
    // matches.
    add_remote(repo, "late", "git@github.com:owner/repo.git");

    const Result<Names> removed = remove_matching_local_remotes(repo, "owner", "repo", *listed);
    // The error does not mean that nothing happened: origin has already been removed by then, and
    // only late is left. A caller has to read the remotes again after this failure.
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message,
              "The matching local Git remotes changed during deletion; refresh the project before "
              "cleaning up the remaining remote");
    EXPECT_EQ(remote_names(repo), (Names{"late"}));
}

// ---------------------------------------------------------------------------------------------
// A repository whose configuration tries to run programs

// Runs git with our own environment and no runner, as a careless program would.
int unsanitised_git(const fs::path& folder, std::vector<std::string> args) {
    platform::SpawnRequest request;
    // If the search finds nothing, the bare name is used, and a failed start then shows up as the
    // -1 below.
    request.program = platform::find_program("git").value_or("git");
    request.args = std::move(args);
    request.working_dir = folder;
    request.environment = platform::current_environment();
    request.out = platform::SpawnRequest::Stream::null;
    request.err = platform::SpawnRequest::Stream::null;
    Result<platform::ChildProcess> child = platform::spawn_process(request);
    // Both a failed start and a failed wait give -1, so a caller that expects exit status 0 fails
    // in either case.
    if (!child) return -1;
    const Result<int> status = child->wait();
    return status ? *status : -1;
}

TEST_F(LocalRemoteCleanup, HostileConfigurationNeverRuns) {
    const fs::path repo = make_repo("hostile");
    add_remote(repo, "origin", "https://github.com/owner/repo.git");
    add_remote(repo, "fork", "https://github.com/someone/repo.git");
    // Tracking refs, so that removing the remote deletes refs (a reference transaction).
    const std::string tree = git_text(repo, {"write-tree"});
    // commit-tree makes a commit object without moving a branch, which gives the tracking refs
    // something to point at. All of this is done before the configuration is changed, so the setup
    // itself cannot create the marker.
    const std::string commit = git_text(repo, {"commit-tree", tree, "-m", "fixture"});
    git(repo, {"update-ref", "refs/remotes/origin/main", commit});
    git(repo, {"update-ref", "refs/remotes/origin/dev", commit});

    const fs::path marker = work_.path() / "MARKER";
    const fs::path hooks = work_.path() / "hooks";
    fs::create_directories(hooks);
    // Each script appends its own path and arguments, so the marker's content names the program
    // that ran.
    const std::string script = "#!/bin/sh\necho \"$0 $*\" >> '" + marker.string() + "'\n";
    for (const char* hook : {"reference-transaction", "post-checkout", "pre-commit",
                             "post-index-change", "pre-auto-gc", "post-rewrite"}) {
        write_file(hooks / hook, script);
        fs::permissions(hooks / hook, fs::perms::owner_all);
    }
    const fs::path monitor = work_.path() / "fsmonitor";
    write_file(monitor, script);
    fs::permissions(monitor, fs::perms::owner_all);
    // Configuration values that are commands leave a plain line in the same marker, so one file
    // covers every route.
    const std::string command = "echo ran >> '" + marker.string() + "'";
    std::string hostile = "[core]\n";
    hostile += "\thooksPath = " + hooks.string() + "\n";
    hostile += "\tfsmonitor = " + monitor.string() + "\n";
    for (const char* key : {"pager", "editor", "sshCommand"}) {
        hostile += "\t" + std::string(key) + " = " + command + "\n";
    }
    hostile += "[alias]\n";
    // The leading exclamation mark makes Git treat an alias as a shell command. The aliases carry
    // the names of Git subcommands.
    for (const char* alias : {"remote", "config", "rev-parse", "symbolic-ref", "init"}) {
        hostile += "\t" + std::string(alias) + " = \"!" + command + "\"\n";
    }
    const fs::path config = repo / ".git" / "config";
    write_file(config, read_file(config) + hostile);

    // The trap is live: an ordinary ref update through plain Git sets it off.
    ASSERT_EQ(unsanitised_git(repo, {"update-ref", "refs/heads/probe", commit}), 0);
    ASSERT_TRUE(fs::exists(marker));
    // Creating the probe ref has set off the trap, and deleting it can do so again. The marker is
    // therefore cleared after each of the two commands, and the final check sees only what the
    // functions under test cause.
    fs::remove(marker);
    ASSERT_EQ(unsanitised_git(repo, {"update-ref", "-d", "refs/heads/probe"}), 0);
    fs::remove(marker);

    const Result<bool> created = initialize_git_repository(repo);
    ASSERT_TRUE(created) << created.error().message;
    // False says that the repository was already there, so the call had nothing to create.
    EXPECT_FALSE(*created);
    const auto fetch = read_configured_remotes(repo, "url");
    ASSERT_TRUE(fetch) << fetch.error().message;
    // Reading fetch URLs, reading push URLs, listing and removing are called in turn, so the
    // marker check at the end covers each of them.
    const auto push = read_effective_push_urls(repo, "origin", true);
    ASSERT_TRUE(push) << push.error().message;
    const Result<Names> listed = find_matching_local_remotes(repo, "owner", "repo");
    ASSERT_TRUE(listed) << listed.error().message;
    EXPECT_EQ(*listed, (Names{"origin"}));
    const Result<Names> removed = remove_matching_local_remotes(repo, "owner", "repo", *listed);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, (Names{"origin"}));
    // Proves that the removal really deleted a tracking ref, the operation a reference-transaction
    // hook reacts to. Should the query itself fail, value_or(true) counts the ref as present, and
    // the test fails instead of passing by accident.
    EXPECT_FALSE(git_answers(repo, {"rev-parse", "--verify", "refs/remotes/origin/main"}, "Ctx").value_or(true));

    // The marker is read only if this check fails, since gtest evaluates the streamed message on
    // failure alone; otherwise there would be no file to read.
    EXPECT_FALSE(fs::exists(marker)) << read_file(marker);
}

}  // namespace
}  // namespace vantorel
