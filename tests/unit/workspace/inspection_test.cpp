// Local project inspection: the status summary read from Git's porcelain output, the remote
// sentences, and whole records of real folders and repositories made here with the real git.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "git/runner.hpp"
#include "support/temp_dir.hpp"
#include "workspace/folders.hpp"
#include "workspace/inspection.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(GitStatusOutput, SummarisesEachKindOfLine) {
    struct Case {
        const char* name;
        std::string output;
        GitHealth expected;
    };
    auto health = [](std::optional<std::string> branch, std::optional<std::string> upstream,
                     std::uint32_t ahead, std::uint32_t behind, bool dirty, bool detached,
                     bool unborn, std::optional<std::string> error) {
        return GitHealth{std::move(branch), std::move(upstream), ahead, behind, dirty, detached,
                         unborn, std::move(error)};
    };
    const std::string counts_error = "Git did not provide valid ahead/behind counts";
    const std::string upstream_error =
        "The configured upstream ref is unavailable locally; check branch tracking or fetch the "
        "canonical remote with Git, then refresh";
    const Case cases[] = {
        {"clean tracking branch",
         "# branch.oid 1234\n# branch.head main\n# branch.upstream origin/main\n# branch.ab +3 -0\n",
         health("main", "origin/main", 3, 0, false, false, false, std::nullopt)},
        {"crlf lines and blank lines",
         "# branch.oid 1234\r\n\r\n# branch.head main\r\n# branch.upstream o/main\r\n# branch.ab +1 -2\r\n",
         health("main", "o/main", 1, 2, false, false, false, std::nullopt)},
        {"fresh repository", "# branch.oid (initial)\n# branch.head main\n",
         health("main", std::nullopt, 0, 0, false, false, true, std::nullopt)},
        {"detached with an upstream line", "# branch.oid 1234\n# branch.head (detached)\n# branch.upstream o/x\n",
         health(std::nullopt, "o/x", 0, 0, false, true, false, std::nullopt)},
        {"upstream without counts", "# branch.oid 1234\n# branch.head main\n# branch.upstream o/gone\n",
         health("main", "o/gone", 0, 0, false, false, false, upstream_error)},
        {"counts +3 alone", "# branch.head main\n# branch.upstream o/main\n# branch.ab +3\n",
         health("main", "o/main", 0, 0, false, false, false, counts_error)},
        {"counts with a third part", "# branch.head main\n# branch.upstream o/main\n# branch.ab +3 -1 x\n",
         health("main", "o/main", 0, 0, false, false, false, counts_error)},
        {"counts without a plus", "# branch.head main\n# branch.upstream o/main\n# branch.ab 3 -1\n",
         health("main", "o/main", 0, 0, false, false, false, counts_error)},
        {"counts above 32 bits", "# branch.head main\n# branch.upstream o/main\n# branch.ab +4294967296 -0\n",
         health("main", "o/main", 0, 0, false, false, false, counts_error)},
        {"largest counts and extra spaces",
         "# branch.head main\n# branch.upstream o/main\n# branch.ab  +4294967295\t -+7 \n",
         health("main", "o/main", 4294967295u, 7, false, false, false, std::nullopt)},
        {"only untracked files", "# branch.head main\n? new.txt\n",
         health("main", std::nullopt, 0, 0, true, false, false, std::nullopt)},
        {"ordinary, renamed and unmerged changes and an ignored header",
         "# branch.head dev\n# stash 2\n1 .M N... 100644 100644 100644 a b f\n",
         health("dev", std::nullopt, 0, 0, true, false, false, std::nullopt)},
        {"empty head name", "# branch.head \n", health("", std::nullopt, 0, 0, false, false, false, std::nullopt)},
        {"nothing at all", "", health(std::nullopt, std::nullopt, 0, 0, false, false, false, std::nullopt)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_git_status_output(c.output), c.expected) << c.name;
    }
}

TEST(GitStatusOutput, InvalidUtf8InABranchNameIsReplaced) {
    GitHealth health = parse_git_status_output("# branch.head ma\xffin\n");
    EXPECT_EQ(health.branch, "ma\xEF\xBF\xBDin");
}

TEST(RemoteErrors, MapTheListingFailureToThreeSentences) {
    EXPECT_EQ(remote_error_sentence("Could not inspect configured Git remotes: git exceeded the "
                                    "65536-byte safety limit"),
              "Configured Git remotes exceed the inspection size limit");
    EXPECT_EQ(remote_error_sentence("Could not inspect configured Git remotes: git exceeded the 3 "
                                    "second timeout"),
              "Inspecting configured Git remotes timed out");
    EXPECT_EQ(remote_error_sentence("Configured Git remotes contain an empty or invalid URL"),
              "Could not inspect configured Git remotes; check the local Git configuration and "
              "refresh");
}

TEST(RemoteErrors, PrimaryRemoteIsExactlyOriginElseTheFirst) {
    std::vector<GitRemote> upstream_origin{{"upstream", "u"}, {"origin", "o"}};
    EXPECT_EQ(primary_remote(upstream_origin)->name, "origin");
    std::vector<GitRemote> capitalised{{"Origin", "O"}, {"fork", "f"}};
    EXPECT_EQ(primary_remote(capitalised)->name, "Origin");
    EXPECT_EQ(primary_remote({}), nullptr);
}

class InspectionOfRealFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "xdg").c_str(), 1);
        write_file(home_.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n"
                   "[init]\n\tdefaultBranch = main\n[protocol \"file\"]\n\tallow = always\n");
        root_ = fs::canonical(work_.path());
    }

    static std::string git(const fs::path& folder, std::initializer_list<std::string_view> args) {
        auto run = git_output(folder, args, "fixture");
        if (!run) ADD_FAILURE() << run.error().message;
        return run ? *run : std::string();
    }

    fs::path repo(const std::string& name) {
        fs::path folder = root_ / name;
        fs::create_directories(folder);
        git(folder, {"init", "-q", "-b", "main"});
        return folder;
    }

    static void commit(const fs::path& folder, const std::string& file, const std::string& text) {
        write_file(folder / file, text);
        git(folder, {"add", "--", file});
        git(folder, {"commit", "-q", "-m", "change " + file});
    }

    LocalProjectEntry inspect(const std::string& name) {
        fs::path path = root_ / name;
        ProjectFolderCandidate candidate;
        candidate.root_id = "r";
        candidate.root_label = "Root";
        candidate.folder = name;
        candidate.path = path;
        candidate.is_git = fs::exists(path / ".git");
        candidate.directory_identity = directory_identity(path);
        candidate.discovery_identity = std::string(64, 'a');
        candidate.created_at_ms = 1234;
        return inspect_local_project(candidate);
    }

    TempDir home_;
    TempDir work_;
    fs::path root_;
};

TEST_F(InspectionOfRealFolders, AFolderWithoutGitRunsNoGitButIsStillWalked) {
    fs::create_directories(root_ / "plain" / "src");
    write_file(root_ / "plain" / "README.md", "# Plain\n");
    write_file(root_ / "plain" / "src" / "main.rs", "fn main() {}\n");
    LocalProjectEntry entry = inspect("plain");
    EXPECT_FALSE(entry.is_git);
    EXPECT_EQ(entry.remote, std::nullopt);
    EXPECT_TRUE(entry.remotes.empty());
    EXPECT_EQ(entry.remote_error, std::nullopt);
    EXPECT_EQ(entry.git_health, std::nullopt);
    EXPECT_TRUE(entry.has_readme);
    EXPECT_EQ(entry.language, "Rust");
    EXPECT_EQ(entry.source_size_bytes, 8u + 13u);
    EXPECT_EQ(entry.project_config, std::nullopt);

    // The 20 page keys in order, nulls included; the hidden values are not among them.
    OrderedJson json = to_json(entry);
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "rootId", "rootLabel", "folder", "isGit", "remote", "remotes",
                        "remoteError", "gitHealth", "hasReadme", "language", "languageColor",
                        "sourceSizeBytes", "sizeIncomplete", "resourceSuggestions", "projectConfig",
                        "projectIconDataUrl", "projectIconWarning", "discoveredAt",
                        "discoverySource", "directoryIdentity"}));
    EXPECT_TRUE(json["gitHealth"].is_null());
    EXPECT_TRUE(json["discoveredAt"].is_null());
    EXPECT_EQ(json["directoryIdentity"], *directory_identity(root_ / "plain"));
    EXPECT_EQ(entry.folder_created_at, 1234u);
    EXPECT_EQ(entry.discovery_identity, std::string(64, 'a'));
    EXPECT_EQ(json.dump().find(std::string(64, 'a')), std::string::npos);
}

TEST_F(InspectionOfRealFolders, RemotesKeepGitsOrderShowDisplayFormsAndPreferOrigin) {
    fs::path folder = repo("two-remotes");
    git(folder, {"remote", "add", "upstream", "https://user:secret@github.com/up/two.git?x=1"});
    git(folder, {"remote", "add", "origin", "git@github.com:me/two.git"});
    LocalProjectEntry entry = inspect("two-remotes");
    ASSERT_EQ(entry.remotes.size(), 2u);
    EXPECT_EQ(entry.remotes[0].name, "upstream");
    EXPECT_EQ(entry.remotes[0].url, "https://github.com/up/two.git");
    EXPECT_EQ(entry.remotes[1].name, "origin");
    EXPECT_EQ(entry.remote, "git@github.com:me/two.git");
    EXPECT_EQ(entry.remote_error, std::nullopt);
    EXPECT_EQ(to_json(entry).dump().find("secret"), std::string::npos);

    fs::path other = repo("capital");
    git(other, {"remote", "add", "Origin", "https://github.com/cap/one.git"});
    git(other, {"remote", "add", "fork", "https://github.com/fork/one.git"});
    EXPECT_EQ(inspect("capital").remote, "https://github.com/cap/one.git");
}

TEST_F(InspectionOfRealFolders, AFreshRepositoryIsUnbornOnItsBranch) {
    repo("fresh");
    LocalProjectEntry entry = inspect("fresh");
    ASSERT_TRUE(entry.git_health);
    EXPECT_EQ(*entry.git_health,
              (GitHealth{"main", std::nullopt, 0, 0, false, false, true, std::nullopt}));
    OrderedJson health = to_json(*entry.git_health);
    std::vector<std::string> keys;
    for (auto it = health.begin(); it != health.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"branch", "upstream", "ahead", "behind", "dirty",
                                              "detached", "unborn", "error"}));
}

TEST_F(InspectionOfRealFolders, UpstreamCountsDetachedHeadsMissingUpstreamsAndDirtyTrees) {
    fs::path remote = root_ / "remote.git";
    fs::create_directories(remote);
    git(remote, {"init", "-q", "--bare", "-b", "main"});
    fs::path clone = repo("clone");
    commit(clone, "a.txt", "a\n");
    git(clone, {"remote", "add", "origin", remote.string()});
    git(clone, {"push", "-q", "-u", "origin", "main"});
    // A second clone pushes one commit; ours makes two of its own and fetches: +2 -1.
    fs::path other = root_ / "other";
    git(root_, {"clone", "-q", remote.string(), other.string()});
    commit(other, "b.txt", "b\n");
    git(other, {"push", "-q", "origin", "main"});
    commit(clone, "c.txt", "c\n");
    commit(clone, "d.txt", "d\n");
    git(clone, {"fetch", "-q", "origin"});
    LocalProjectEntry tracking = inspect("clone");
    ASSERT_TRUE(tracking.git_health);
    EXPECT_EQ(*tracking.git_health,
              (GitHealth{"main", "origin/main", 2, 1, false, false, false, std::nullopt}));
    EXPECT_EQ(tracking.remote, "[local filesystem remote]");

    write_file(clone / "untracked.txt", "new\n");
    EXPECT_TRUE(inspect("clone").git_health->dirty);
    fs::remove(clone / "untracked.txt");

    // The remote-tracking ref deleted locally: an upstream line but no counts.
    git(clone, {"update-ref", "-d", "refs/remotes/origin/main"});
    GitHealth gone = *inspect("clone").git_health;
    EXPECT_EQ(gone.upstream, "origin/main");
    EXPECT_EQ(gone.ahead, 0u);
    EXPECT_EQ(gone.error,
              "The configured upstream ref is unavailable locally; check branch tracking or fetch "
              "the canonical remote with Git, then refresh");

    git(clone, {"checkout", "-q", "--detach"});
    GitHealth detached = *inspect("clone").git_health;
    EXPECT_TRUE(detached.detached);
    EXPECT_EQ(detached.branch, std::nullopt);
    EXPECT_EQ(detached.error, std::nullopt);
}

TEST_F(InspectionOfRealFolders, AFailedRemoteListingShowsInBothPlaces) {
    fs::path folder = repo("bad-remote");
    git(folder, {"config", "remote.broken.url", ""});
    LocalProjectEntry entry = inspect("bad-remote");
    const std::string sentence =
        "Could not inspect configured Git remotes; check the local Git configuration and refresh";
    EXPECT_EQ(entry.remote_error, sentence);
    EXPECT_TRUE(entry.remotes.empty());
    EXPECT_EQ(entry.remote, std::nullopt);
    ASSERT_TRUE(entry.git_health);
    EXPECT_EQ(entry.git_health->error, sentence);
    EXPECT_TRUE(entry.git_health->unborn);
}

TEST_F(InspectionOfRealFolders, AFailedStatusRunKeepsItsOwnErrorBesideTheRemoteSentence) {
    // A `.git` file that points nowhere: every Git run fails.
    fs::create_directories(root_ / "broken");
    write_file(root_ / "broken" / ".git", "gitdir: /nonexistent/metadata\n");
    LocalProjectEntry entry = inspect("broken");
    EXPECT_TRUE(entry.is_git);
    EXPECT_EQ(entry.remote_error,
              "Could not inspect configured Git remotes; check the local Git configuration and "
              "refresh");
    ASSERT_TRUE(entry.git_health);
    ASSERT_TRUE(entry.git_health->error);
    EXPECT_TRUE(entry.git_health->error->starts_with("Could not inspect local Git health: "))
        << *entry.git_health->error;
    EXPECT_EQ(entry.git_health->branch, std::nullopt);
    EXPECT_FALSE(entry.git_health->dirty);
}

TEST(WorkspaceRootErrors, HaveThreeKeysInOrder) {
    EXPECT_EQ(to_json(WorkspaceRootError{"r", "Root", "gone"}).dump(),
              R"({"rootId":"r","label":"Root","message":"gone"})");
}

}  // namespace
}  // namespace vantorel
