/*
 * Runs scan_repository_for_publish against real folders and Git repositories built under a
 * temporary home, and checks what it reports and what it refuses. A successful scan is judged by
 * its findings, its file count and its snapshot id, which several tests compare with the tree Git
 * itself writes for the same content. Many tests record a folder with tree_state before the scan
 * and compare it afterwards, and check that no temporary files stay behind. So the order inside a
 * test matters: arrange the folder, record it, scan, compare, and only then run Git commands that
 * write to it. The last two tests need no repository and feed the object listing parser and the
 * report builder directly.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "publish/prepared.hpp"
#include "secrets/scan.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::contains_none;
using testing::read_file;
using testing::token;

// Every entry below a folder with its kind and bytes, to prove a folder unchanged.
std::map<std::string, std::string> tree_state(const fs::path& root) {
    std::map<std::string, std::string> state;
    // A missing root gives the same empty map as an empty folder, so a comparison cannot tell
    // these two apart.
    if (!fs::exists(root)) return state;
    // Without extra options the iterator does not descend into linked folders, so a link is
    // recorded as one entry and its target is left alone.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const auto rel = fs::relative(it->path(), root).string();
        // The link test comes first because is_regular_file and is_directory follow links: a link
        // to a file would otherwise be recorded as that file's bytes. Pipes fall through to
        // "other" and are never opened, so recording a folder that holds one does not block.
        if (it->is_symlink()) state[rel] = "link:" + fs::read_symlink(it->path()).string();
        else if (it->is_regular_file()) state[rel] = "file:" + read_file(it->path());
        else if (it->is_directory()) state[rel] = "dir";
        else state[rel] = "other";
    }
    return state;
}

// Adds three helpers to the shared environment: scan_ok for scans that must succeed, scan_error
// for scans that must be refused, and rules to reduce a report to text that is easy to compare.
class PublishScan : public testing::ScanEnvironment {
protected:
    // A gtest ASSERT needs a function returning void, so a failed scan is recorded with EXPECT and
    // an empty report is handed back. The caller then goes on, and its own checks on files or
    // snapshot fail as well.
    SecretScanReport scan_ok(const fs::path& dir) {
        auto report = scan_repository_for_publish(dir);
        EXPECT_TRUE(report.has_value()) << (report ? "" : report.error().message);
        return report ? *report : SecretScanReport{};
    }
    // If the scan succeeds against expectation, the empty string returned here also fails the
    // caller's comparison with the expected sentence.
    std::string scan_error(const fs::path& dir) {
        auto report = scan_repository_for_publish(dir);
        EXPECT_FALSE(report.has_value());
        return report ? std::string() : report.error().message;
    }
    // Keeps the report's order and drops line, severity and source. Callers that do not want to
    // depend on the order sort the result first.
    static std::vector<std::string> rules(const SecretScanReport& report) {
        std::vector<std::string> out;
        for (const auto& finding : report.findings) out.push_back(finding.file + " | " + finding.rule);
        return out;
    }
    // The prefix is joined from two literals, so it does not stand whole in this source. The same
    // value goes into the test files and into the contains_none checks, which prove that the
    // report's JSON does not repeat it.
    const std::string ghp = token(std::string("gh") + "p_", 40);
};

// The folder has no .gitignore, so the scan works as if the default template were there. That
// leaves out .env and node_modules, which is why the token in .env gives no finding in the first
// scan but does once the folder has rules of its own.
TEST_F(PublishScan, AFolderWithoutGitIsScannedAsTheFirstCommitWouldRecordIt) {
    auto dir = project("plain");
    put(dir / "a.txt", "hello\n");
    put(dir / "sub/b.txt", "token=" + ghp + "\n");
    put(dir / ".env", "KEY=" + ghp + "\n");
    put(dir / "node_modules/x.js", "ignored\n");
    const auto before = tree_state(dir);

    auto report = scan_ok(dir);
    EXPECT_FALSE(report.history_scanned);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test.
    ASSERT_EQ(report.snapshot.rfind("tree:", 0), 0u);
    EXPECT_EQ(report.files, 3u);  // a.txt, sub/b.txt and the generated .gitignore
    EXPECT_EQ(rules(report), std::vector<std::string>{"sub/b.txt | GitHub token"});
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].line, 1u);
    EXPECT_EQ(report.findings[0].where, FindingSource::worktree);
    EXPECT_TRUE(contains_none(to_json(report).dump(), {ghp}));
    // The generated .gitignore was counted above, yet the folder must not have gained it: the scan
    // may use the template but not write it here.
    EXPECT_EQ(tree_state(dir), before);
    EXPECT_TRUE(tmp_is_empty());

    // The same tree as an independent first commit of a copy with the template written.
    auto copy = project("copy");
    fs::copy(dir, copy, fs::copy_options::recursive);
    git(copy, {"init", "-q"});
    put(copy / ".gitignore", std::string(DEFAULT_GITIGNORE));
    git(copy, {"add", "-A"});
    // A Git tree id depends on names, modes and contents and not on where the folder lies, so a
    // separate copy staged by Git must reach the same id.
    EXPECT_EQ("tree:" + git_line(copy, {"write-tree"}), report.snapshot);

    // Its own .gitignore, which does not mention .env: the .env file would be pushed.
    put(dir / ".gitignore", "node_modules/\n");
    auto own = scan_ok(dir);
    // a.txt, sub/b.txt, .env and .gitignore; node_modules/x.js is still ignored by the folder's
    // own rule.
    EXPECT_EQ(own.files, 4u);
    std::vector<std::string> found = rules(own);
    std::sort(found.begin(), found.end());
    // .env is reported twice, once for its name and once for the token inside it, so the two rules
    // do not replace each other.
    EXPECT_EQ(found, (std::vector<std::string>{".env | Environment file would be pushed",
                                               ".env | GitHub token", "sub/b.txt | GitHub token"}));
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PublishScan, TheGlobalIgnoreFileJoinsTheTemplateAndAPipeThereIsRefused) {
    auto dir = project("global");
    put(dir / "a.txt", "a\n");
    put(dir / "private.txt", "b\n");
    // The unfinished line must survive being joined with the template. Run together with a
    // neighbouring rule it would no longer match private.txt, and the count below would be 3.
    put(home_ / ".config/git/ignore", "private.txt");  // no final line feed
    auto report = scan_ok(dir);
    EXPECT_EQ(report.files, 2u);  // a.txt and .gitignore

    // Git, staging for the publish, would wait on the pipe; read as empty, it would let
    // private.txt into a snapshot that the publish could never prepare.
    fs::remove(home_ / ".config/git/ignore");
    // mkfifo fails when the path exists, so the regular file had to be removed first. Nothing ever
    // writes to this pipe: a scan that opened it for blocking reading would hang here instead of
    // returning an error.
    ASSERT_EQ(::mkfifo((home_ / ".config/git/ignore").c_str(), 0600), 0);
    EXPECT_EQ(scan_error(dir), "The user's Git ignore file " + (home_ / ".config/git/ignore").string() +
                                   " (core.excludesFile) is not a regular file; Git opens a pipe or device "
                                   "there and waits on it, so Vantorel will not publish this folder");
    fs::remove(home_ / ".config/git/ignore");
    EXPECT_TRUE(tmp_is_empty());

    // core.excludesFile names the file by its bytes, valid UTF-8 or not.
    for (const std::string name : {"ign\xff", "ign\nored"}) {
        SCOPED_TRACE(name);
        put(home_ / name, "private.txt\n");
        std::string quoted;
        // A raw line feed would end the value in a Git configuration file, so it is written as the
        // escape \n inside the quotes. The byte 0xff goes in unchanged.
        for (char c : (home_ / name).string()) quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
        // The setting is appended, so in the second round the file holds two excludesFile lines.
        // Git takes the last one, which is the name under test.
        put(home_ / ".gitconfig",
            read_file(home_ / ".gitconfig") + "[core]\n\texcludesFile = \"" + quoted + "\"\n");
        // Checks first that Git itself reads the path byte for byte as meant; otherwise a failure
        // below could come from the quoting in this test and not from the scan.
        ASSERT_EQ(git(dir, {"config", "--path", "--get", "core.excludesFile"}),
                  (home_ / name).string() + "\n");
        auto configured = scan_ok(dir);
        EXPECT_EQ(configured.files, 2u);
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(PublishScan, AnUnbornRepositoryIsSnapshottedWithoutTouchingItsGitFolder) {
    auto dir = repo("unborn");
    put(dir / "staged.txt", "staged\n");
    // Staged before the hook below is installed, because this command writes the index and would
    // run the hook itself, creating the marker before the scan starts.
    git(dir, {"add", "staged.txt"});
    put(dir / "new.txt", "secret=" + ghp + "\n");
    put(dir / ".gitignore", "*.log\n");
    const fs::path marker = work_ / "hook-ran";
    put(dir / ".git/hooks/post-index-change", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Git skips a hook that is not executable, and the missing marker would then prove nothing.
    fs::permissions(dir / ".git/hooks/post-index-change", fs::perms::owner_all);
    const auto git_before = tree_state(dir / ".git");

    auto report = scan_ok(dir);
    EXPECT_FALSE(report.history_scanned);
    // staged.txt from the index, and new.txt and .gitignore from the work tree; the untracked
    // files count because a first commit of everything would add them.
    EXPECT_EQ(report.files, 3u);
    EXPECT_EQ(rules(report), std::vector<std::string>{"new.txt | GitHub token"});
    EXPECT_EQ(tree_state(dir / ".git"), git_before);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_TRUE(tmp_is_empty());
}

// The snapshot is the tree a first commit staged in the project's own index records: a file
// force-staged past an ignore rule is in it and scanned; skip-worktree and assume-unchanged entries
// keep their staged content, so an edit or a removal in the work tree is not seen. A split index
// is read without writing a shared index into .git.
TEST_F(PublishScan, AnUnbornRepositorySnapshotStartsFromItsOwnIndex) {
    auto dir = repo("own-index");
    put(dir / ".gitignore", "*.log\n");
    put(dir / "keys.log", "token=" + ghp + "\n");
    put(dir / "skipped.txt", "staged\n");
    put(dir / "skipped-gone.txt", "staged\n");
    put(dir / "assumed.txt", "staged\n");
    put(dir / "assumed-gone.txt", "staged\n");
    // Set before the first staging, so that the index is already split when the scan reads it.
    git(dir, {"config", "core.splitIndex", "true"});
    git(dir, {"add", "-f", "keys.log"});
    git(dir, {"add", "-A"});
    // The flags go on after the contents are staged and before the files are changed. In the other
    // order the index would hold the later text, and the test could not tell staged content from
    // edited content.
    git(dir, {"update-index", "--skip-worktree", "skipped.txt", "skipped-gone.txt"});
    git(dir, {"update-index", "--assume-unchanged", "assumed.txt", "assumed-gone.txt"});
    // A token that differs from the one in keys.log. If the scan read the edited files instead of
    // the index, skipped.txt and assumed.txt would appear among the findings.
    const std::string later = "later=" + token(std::string("gh") + "p_", 40, "Zz9") + "\n";
    put(dir / "skipped.txt", later);
    put(dir / "assumed.txt", later);
    fs::remove(dir / "skipped-gone.txt");
    fs::remove(dir / "assumed-gone.txt");
    put(dir / "new.log", "ignored\n");
    // Recorded after the last Git command of the setup, since each of those may rewrite the index
    // or add objects.
    const auto git_before = tree_state(dir / ".git");

    auto report = scan_ok(dir);
    EXPECT_EQ(rules(report), std::vector<std::string>{"keys.log | GitHub token"});
    EXPECT_EQ(report.files, 3u);  // .gitignore, keys.log and the one blob the four staged texts share
    EXPECT_EQ(tree_state(dir / ".git"), git_before);
    EXPECT_TRUE(tmp_is_empty());
    // The project's own staging, as the publish does it, gives the same tree (the snapshot's own
    // objects went with its temporary folder).
    git(dir, {"-c", "core.autocrlf=false", "add", "-A"});
    const std::string tree = git_line(dir, {"write-tree"});
    EXPECT_EQ("tree:" + tree, report.snapshot);
    // Six paths, although the scan counted 3 files: the count is of distinct blobs. The two
    // removed files are still listed because their flags keep the staged entries, and new.log is
    // absent because it was never forced past the ignore rule.
    EXPECT_EQ(git(dir, {"ls-tree", "-r", "--name-only", tree}),
              ".gitignore\nassumed-gone.txt\nassumed.txt\nkeys.log\nskipped-gone.txt\nskipped.txt\n");
}

// Skip-worktree entries keep their staged content whether or not any other file is there to
// stage: alone (where a pathspec matching only them makes `git add` refuse) they are snapshotted
// as the index holds them, the same tree the publish's own staging records.
TEST_F(PublishScan, SkipWorktreeEntriesAloneAreSnapshottedAsTheIndexHoldsThem) {
    const std::string later = "later=" + ghp + "\n";
    // One arrangement of the work tree around a single skip-worktree entry. An empty `then` leaves
    // the work tree as it was staged.
    struct Case {
        const char* name;
        const char* file;                         // the skip-worktree entry, staged as "clean"
        std::function<void(const fs::path&)> then;  // the work tree afterwards
        // Counts the .gitignore too, whether generated or the folder's own: f.txt alone gives 2,
        // and g.txt beside it makes 3.
        std::uint64_t files;
    };
    const std::vector<Case> cases = {
        {"alone and unchanged", "f.txt", nullptr, 2},
        {"alone and edited", "f.txt", [&](const fs::path& dir) { put(dir / "f.txt", later); }, 2},
        {"alone and removed", "f.txt", [](const fs::path& dir) { fs::remove(dir / "f.txt"); }, 2},
        {"alone in a subfolder", "sub/f.txt", [&](const fs::path& dir) { put(dir / "sub/f.txt", later); }, 2},
        {"beside an untracked file", "f.txt", [&](const fs::path& dir) {
             put(dir / "f.txt", later);
             put(dir / "g.txt", "other\n");
         }, 3},
        {"beside its own .gitignore", "f.txt", [&](const fs::path& dir) {
             put(dir / "f.txt", later);
             put(dir / ".gitignore", "*.log\n");
         }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The index comes from the distance between c and the start of the vector, giving
        // skipped-0 to skipped-5. This works only while c is a reference into cases; a copied loop
        // variable would have an unrelated address.
        auto dir = repo(std::string("skipped-") + std::to_string(&c - cases.data()));
        put(dir / c.file, "clean\n");
        git(dir, {"add", c.file});
        git(dir, {"update-index", "--skip-worktree", c.file});
        // Calling an empty std::function throws, so the unchanged case has to be skipped here.
        if (c.then) c.then(dir);
        const auto git_before = tree_state(dir / ".git");

        auto report = scan_ok(dir);
        EXPECT_FALSE(report.history_scanned);
        EXPECT_EQ(report.files, c.files);
        // The edited versions hold a token, so a finding here would mean that the work tree was
        // read in place of the staged "clean" text.
        EXPECT_EQ(rules(report), std::vector<std::string>{});
        EXPECT_EQ(tree_state(dir / ".git"), git_before);
        EXPECT_TRUE(tmp_is_empty());
        // The snapshot includes the template when the folder has no .gitignore, so it must be
        // written before staging or the two trees would differ by that entry. A folder with its
        // own file keeps it.
        if (!fs::exists(dir / ".gitignore")) put(dir / ".gitignore", std::string(DEFAULT_GITIGNORE));
        git(dir, {"-c", "core.autocrlf=false", "add", "-A"});
        const std::string tree = git_line(dir, {"write-tree"});
        EXPECT_EQ("tree:" + tree, report.snapshot);
        // Looks up the entry in the written tree, to show that the matching id really stands for
        // the staged text and not for an edit that both sides picked up.
        EXPECT_EQ(git(dir, {"cat-file", "blob", tree + ":" + c.file}), "clean\n");
    }
}

TEST_F(PublishScan, TheHistoryFromHeadIsScannedAndUncommittedWorkIsNot) {
    auto dir = repo("history");
    put(dir / ".env", "A=1\n");
    put(dir / "config.txt", "one=" + ghp + "\nthree\ntwo=" + token(std::string("gh") + "p_", 40, "Zz9") + "\n");
    commit_all(dir, "first");
    // The second commit removes .env and the tokens, so what is reported can come only from the
    // earlier commit and not from the files at HEAD.
    fs::remove(dir / ".env");
    put(dir / "config.txt", "clean\n");
    commit_all(dir, "remove it");
    put(dir / "uncommitted.txt", "x=" + ghp + "\n");

    auto report = scan_ok(dir);
    EXPECT_TRUE(report.history_scanned);
    EXPECT_EQ(report.snapshot, "commit:" + git_line(dir, {"rev-parse", "HEAD"}));
    // The blobs are "A=1", the config.txt with the tokens and the config.txt without them.
    // uncommitted.txt would have made it 4 and added a finding.
    EXPECT_EQ(report.files, 3u);  // .env, both versions of config.txt
    // The log's finding and the object pass's finding for .env collapse; two tokens of one rule
    // and length on two lines are one history finding.
    EXPECT_EQ(rules(report), (std::vector<std::string>{".env | Environment file appears in Git history",
                                                       "config.txt | GitHub token"}));
    for (const auto& finding : report.findings) {
        // History findings carry no line number, so tokens that differ only in their line have
        // nothing left to keep them apart.
        EXPECT_EQ(finding.line, std::nullopt);
        EXPECT_EQ(finding.where, FindingSource::history);
    }
    EXPECT_TRUE(contains_none(to_json(report).dump(), {ghp}));
}

TEST_F(PublishScan, GraftFilesAreRefusedUnlessEmptyAndAPipeThereIsRefusedAtOnce) {
    auto dir = repo("grafts");
    put(dir / "f.txt", "f\n");
    commit_all(dir);
    const std::string refusal =
        "Git graft files are not supported because they can hide history from the safety scan";
    put(dir / ".git/info/grafts", "");
    EXPECT_TRUE(scan_repository_for_publish(dir).has_value());
    // A graft line with a commit id and no parent ids tells Git that the commit has no parents,
    // which would cut off whatever came before it.
    put(dir / ".git/info/grafts", git_line(dir, {"rev-parse", "HEAD"}) + "\n");
    EXPECT_EQ(scan_error(dir), refusal);
    fs::remove(dir / ".git/info/grafts");
    // The pipe has no writer, so getting the refusal back at all shows that the scan did not wait
    // on opening it.
    ASSERT_EQ(::mkfifo((dir / ".git/info/grafts").c_str(), 0600), 0);
    EXPECT_EQ(scan_error(dir), refusal);
}

TEST_F(PublishScan, SettingsThatRunProgramsOrRedirectAreRefusedByTheirKeys) {
    struct Case {
        std::vector<std::string> setting;  // key and value as `git config` takes them
        std::string listed;                // the key as Git prints it
        // Selects which of the two sentences is expected before the key.
        bool promisor = false;
    };
    const std::string executable =
        "Automatic publishing is disabled because this repository configures executable or "
        "redirecting Git settings: ";
    const std::string promisor =
        "Automatic publishing is disabled for partial-clone or promisor repositories because all "
        "reviewed objects must already exist locally: ";
    // The include cases name a file that does not exist. Git passes over a missing include
    // silently, so the key alone has to cause the refusal.
    const std::vector<Case> cases = {
        {{"include.path", "missing.cfg"}, "include.path"},
        {{"includeIf.gitdir:/x/.path", "missing.cfg"}, "includeif.gitdir:/x/.path"},
        {{"core.attributesFile", "attrs"}, "core.attributesfile"},
        {{"core.fsmonitor", "true"}, "core.fsmonitor"},
        {{"core.hooksPath", "hooks"}, "core.hookspath"},
        {{"core.sshCommand", "ssh"}, "core.sshcommand"},
        {{"filter.x.clean", "cat"}, "filter.x.clean"},
        {{"filter.x.smudge", "cat"}, "filter.x.smudge"},
        {{"filter.x.process", "cat"}, "filter.x.process"},
        {{"diff.x.command", "cat"}, "diff.x.command"},
        {{"diff.x.textconv", "cat"}, "diff.x.textconv"},
        {{"credential.helper", "store"}, "credential.helper"},
        {{"gpg.program", "gpg"}, "gpg.program"},
        {{"gpg.ssh.program", "ssh-keygen"}, "gpg.ssh.program"},
        {{"url.https://example.invalid/.insteadOf", "x:"}, "url.https://example.invalid/.insteadof"},
        {{"url.https://example.invalid/.pushInsteadOf", "x:"}, "url.https://example.invalid/.pushinsteadof"},
        {{"extensions.partialClone", "origin"}, "extensions.partialclone", true},
        {{"remote.origin.promisor", "true"}, "remote.origin.promisor", true},
        {{"remote.origin.partialCloneFilter", "blob:none"}, "remote.origin.partialclonefilter", true},
    };
    auto dir = repo("config");
    put(dir / "f.txt", "f\n");
    commit_all(dir);
    const fs::path config = dir / ".git" / "config";
    const std::string pristine = read_file(config);
    // The repository must pass before any setting is added, so each refusal in the loop can be put
    // down to its setting.
    ASSERT_TRUE(scan_repository_for_publish(dir).has_value());
    for (const Case& c : cases) {
        git(dir, {"config", c.setting[0], c.setting[1]});
        // The whole message is compared, so a second key in the list would fail the case too.
        EXPECT_EQ(scan_error(dir), (c.promisor ? promisor : executable) + c.listed) << c.listed;
        // Puts the file back after each case. Otherwise the settings would pile up and the next
        // message would list several keys.
        testing::write_file(config, pristine);
    }
    // From an included file, as Git prints the keys, in byte order.
    put(dir / ".git" / "extra.cfg", "[core]\n\thooksPath = elsewhere\n");
    // Git resolves a relative include against the folder of the file that names it, here .git.
    // Both the include and the hooksPath it brings in are listed, in sorted order.
    git(dir, {"config", "include.path", "extra.cfg"});
    EXPECT_EQ(scan_error(dir), executable + "core.hookspath, include.path");
}

TEST_F(PublishScan, AGitFileOrAGitLinkIsAnUnsupportedRepositoryNeverAFolderWithoutGit) {
    const std::string prefix = "The folder contains an invalid or unsupported Git repository: ";
    auto with_file = project("gitfile");
    put(with_file / ".git", "gitdir: /nowhere\n");
    EXPECT_EQ(scan_error(with_file).rfind(prefix, 0), 0u);

    auto dangling = project("dangling");
    // The link's target does not exist, and an existence test that follows links would say there
    // is no .git at all. The folder must still be refused and not scanned as one without Git.
    fs::create_directory_symlink(work_ / "not-yet", dangling / ".git");
    EXPECT_EQ(scan_error(dangling).rfind(prefix, 0), 0u);
    EXPECT_FALSE(fs::exists(work_ / "not-yet"));

    auto real = repo("real");
    auto linked = project("linked");
    fs::create_directory_symlink(real / ".git", linked / ".git");
    // The link leads to a working repository and is refused all the same: the link itself decides,
    // not what it points to.
    EXPECT_EQ(scan_error(linked).rfind(prefix, 0), 0u);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(PublishScan, APipeThatGitWouldOpenIsRefusedAtOnceInBothModes) {
    struct Case {
        const char* label;
        bool with_git;
        std::string path;
    };
    for (const Case& c : std::vector<Case>{{"subfolder ignore", false, "deep/er/.gitignore"},
                                           {"attributes", true, "x/.gitattributes"},
                                           {"exclude", true, ".git/info/exclude"},
                                           {"info attributes", true, ".git/info/attributes"}}) {
        auto dir = c.with_git ? repo(std::string("fifo-") + c.label) : project(std::string("fifo-") + c.label);
        if (c.with_git) {
            // Committed before the pipe is made, because the commit's own staging would open the
            // pipe and wait.
            put(dir / "f.txt", "f\n");
            commit_all(dir);
        }
        fs::create_directories((dir / c.path).parent_path());
        // git init may have placed a file such as .git/info/exclude here, and mkfifo fails on an
        // existing path. Removing a path that does not exist is no error.
        fs::remove(dir / c.path);
        ASSERT_EQ(::mkfifo((dir / c.path).c_str(), 0600), 0) << c.label;
        EXPECT_EQ(scan_error(dir), (dir / c.path).string() +
                                       " is a named pipe, socket or device; Vantorel will not "
                                       "publish this folder")
            << c.label;
    }
    // A pipe under any other name is only passed over, as Git passes over it.
    auto other = project("fifo-other");
    put(other / "a.txt", "a\n");
    ASSERT_EQ(::mkfifo((other / "queue").c_str(), 0600), 0);
    // a.txt and the generated .gitignore; the pipe called queue is not counted.
    EXPECT_EQ(scan_ok(other).files, 2u);
    EXPECT_TRUE(tmp_is_empty());
}

// Git opens the user's ignore and attributes files while it stages (`add -A`) and compares
// (`status`), and one that is a pipe holds it in open() for ever. Each is refused before any Git
// run touches the folder, whether Git finds it through its setting or at its default place.
TEST_F(PublishScan, AUserIgnoreOrAttributesFileThatIsNoRegularFileIsRefusedBeforeGitWaitsOnIt) {
    // Every case starts again from this text, so the setting of one case does not reach the next.
    const std::string config = read_file(home_ / ".gitconfig");
    struct Case {
        const char* label;
        std::string setting;  // a [core] line of the global configuration, or none
        fs::path special;     // what is made a pipe (a folder when `folder`)
        // An empty string makes the test unset the variable, and Git then falls back to
        // .config/git below the home folder.
        const char* xdg;      // XDG_CONFIG_HOME below the home folder; "" unset
        bool own_gitignore;
        bool with_git;
        bool folder;
        std::string named;    // how the sentence begins
    };
    const fs::path xdg = home_ / "xdg";
    // Where the setting is written as ~/fifo, the expected sentence still names the full path, so
    // the scan has to expand the home folder as Git does.
    const std::vector<Case> cases = {
        {"configured ignore, own .gitignore, unborn", "excludesFile = " + (home_ / "fifo").string(), home_ / "fifo",
         ".config", true, true, false, "The user's Git ignore file " + (home_ / "fifo").string() + " (core.excludesFile)"},
        {"configured ignore, no .gitignore, no Git", "excludesFile = ~/fifo", home_ / "fifo", ".config", false,
         false, false, "The user's Git ignore file " + (home_ / "fifo").string() + " (core.excludesFile)"},
        {"configured ignore, a commit", "excludesFile = ~/fifo", home_ / "fifo", ".config", true, true, false,
         "The user's Git ignore file " + (home_ / "fifo").string() + " (core.excludesFile)"},
        {"default ignore under XDG_CONFIG_HOME", "", xdg / "git/ignore", "xdg", true, false, false,
         "The user's Git ignore file " + (xdg / "git/ignore").string() + " (core.excludesFile)"},
        {"default ignore under HOME", "", home_ / ".config/git/ignore", "", false, true, false,
         "The user's Git ignore file " + (home_ / ".config/git/ignore").string() + " (core.excludesFile)"},
        {"configured attributes", "attributesFile = ~/fifo", home_ / "fifo", ".config", false, false, false,
         "The user's Git attributes file " + (home_ / "fifo").string() + " (core.attributesFile)"},
        {"default attributes", "", xdg / "git/attributes", "xdg", true, true, false,
         "The user's Git attributes file " + (xdg / "git/attributes").string() + " (core.attributesFile)"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string name = "user-file-" + std::to_string(++round);
        auto dir = c.with_git ? repo(name) : project(name);
        put(dir / "a.txt", "a\n");
        if (c.own_gitignore) put(dir / ".gitignore", "*.o\n");
        // The end of the label decides whether the repository gets a commit, so rewording that
        // label changes what the case tests. The commit comes before the pipe is made, or it would
        // wait on it.
        if (std::string(c.label).ends_with("a commit")) commit_all(dir);
        put(home_ / ".gitconfig", config + (c.setting.empty() ? "" : "[core]\n\t" + c.setting + "\n"));
        if (c.xdg[0] == '\0') {
            unsetenv("XDG_CONFIG_HOME");
        } else {
            setenv("XDG_CONFIG_HOME", (home_ / c.xdg).c_str(), 1);
        }
        fs::create_directories(c.special.parent_path());
        if (c.folder) {
            fs::create_directory(c.special);
        } else {
            ASSERT_EQ(::mkfifo(c.special.c_str(), 0600), 0);
        }
        const auto before = tree_state(dir);
        EXPECT_EQ(scan_error(dir), c.named + " is not a regular file; Git opens a pipe or device there and waits "
                                             "on it, so Vantorel will not publish this folder");
        EXPECT_EQ(tree_state(dir), before);
        EXPECT_TRUE(tmp_is_empty());
        // Has to go before the next round: .gitconfig still names this path while the next folder
        // is set up, and the Git commands run there would wait on the pipe.
        fs::remove(c.special);
    }
}

// Git reads the whole file for the publish, so a scan that read only part of it would review
// another tree than the publish prepares, and the publish would ask for a new scan for ever.
TEST_F(PublishScan, AUserIgnoreFileOverTheReadLimitRefusesTheScanInsteadOfBeingDropped) {
    auto dir = project("large-ignore");
    put(dir / "a.txt", "a\n");
    put(dir / "private.txt", "b\n");
    const fs::path excludes = home_ / "large-ignore";
    put(home_ / ".gitconfig", read_file(home_ / ".gitconfig") + "[core]\n\texcludesFile = " + excludes.string() + "\n");
    // This local name hides the fixture's rules() helper for the rest of the test.
    const std::string rules = "private.txt\n";
    // One file exactly at the limit of 1048576 bytes and one a single byte over it, so a limit
    // that is off by one fails one of the two rounds.
    for (const std::size_t size : {std::size_t{1'048'576}, std::size_t{1'048'577}}) {
        SCOPED_TRACE(size);
        // Comment lines fill the file up to `size` bytes; the rule comes first.
        std::string content = rules;
        while (content.size() < size) content += std::string(std::min<std::size_t>(80, size - content.size() - 1), '#') + "\n";
        // The loop already stops exactly at `size`. For 1048576, the rule takes 12 bytes, 12945
        // lines of 81 bytes follow, and the 19 bytes left become 18 '#' and a line feed.
        content.resize(size, '\n');
        put(excludes, content);
        if (size == 1'048'576) {
            EXPECT_EQ(scan_ok(dir).files, 2u);  // a.txt and .gitignore: the rule holds
        } else {
            EXPECT_EQ(scan_error(dir), "The user's Git ignore file " + excludes.string() +
                                           " (core.excludesFile) is larger than the limit of 1048576 bytes that "
                                           "the safety snapshot reads; Vantorel will not publish this folder");
        }
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST_F(PublishScan, FilesOutsideTheSparseCheckoutDefinitionAreNamedInOurOwnWords) {
    struct Case {
        const char* label;
        std::vector<std::string> outside;
        std::string named;
    };
    std::vector<std::string> many;
    // Padded to two digits, so that sorting by bytes gives the same order as the numbers: f02
    // comes before f10.
    for (int i = 1; i <= 12; ++i) many.push_back("out2/f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".txt");
    // Up to ten names are written out and the rest are only counted, so twelve files end with
    // "(and 2 more)".
    const std::vector<Case> cases = {
        {"one", {"out2/u.txt"}, "out2/u.txt"},
        {"twelve", many,
         "out2/f01.txt, out2/f02.txt, out2/f03.txt, out2/f04.txt, out2/f05.txt, out2/f06.txt, out2/f07.txt, "
         "out2/f08.txt, out2/f09.txt, out2/f10.txt (and 2 more)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto dir = repo(std::string("sparse-") + c.label);
        git(dir, {"sparse-checkout", "set", "in"});
        put(dir / "in/a.txt", "a\n");
        for (const std::string& path : c.outside) put(dir / path, "u\n");
        const auto before = tree_state(dir);
        const std::string error = scan_error(dir);
        // The whole message is compared, so Git's own wording and advice must not be attached to
        // it.
        EXPECT_EQ(error, "Files outside the sparse-checkout definition cannot be published: " + c.named);
        EXPECT_EQ(error.find("hint:"), std::string::npos);
        EXPECT_EQ(tree_state(dir), before);
        EXPECT_TRUE(tmp_is_empty());
    }
}

TEST(ReachableObjects, BothListingFormsGiveTheSameMap) {
    const std::string blob = std::string(40, 'b');
    const std::string commit = std::string(40, 'c');
    const std::string tree = std::string(40, 'd');
    const std::string lines = commit + "\n" + tree + " \n" + blob + " dir/a.txt\r\n" + blob + " z.txt\n\n";
    // A NUL-form listing as a Git that honours -z prints it.
    const std::string nul = commit + std::string("\0", 1) + tree + std::string("\0", 1) + blob +
                            std::string("\0path=dir/a.txt\0", 16) + blob +
                            std::string("\0path=z.txt\0", 12) + std::string("\0path=orphan\0", 13);
    // The space after the tree id is followed by no path and adds none, the carriage return is
    // dropped from dir/a.txt, the empty last line is skipped, and the blob listed twice collects
    // both paths.
    auto a = parse_reachable_objects(lines);
    // The explicit lengths are needed because a string built from a plain literal stops at its
    // first NUL. "path=first" comes before any object id and is dropped, while "path=orphan"
    // follows an empty record and still goes to the last blob.
    auto b = parse_reachable_objects("path=first" + std::string("\0", 1) + nul);
    ASSERT_TRUE(a && b);
    // The two expected maps differ only by "orphan", which only the NUL input contains.
    ScanObjectMap expected = {{commit, {}}, {tree, {}}, {blob, {"dir/a.txt", "orphan", "z.txt"}}};
    ScanObjectMap expected_lines = {{commit, {}}, {tree, {}}, {blob, {"dir/a.txt", "z.txt"}}};
    EXPECT_EQ(*a, expected_lines);
    EXPECT_EQ(*b, expected);
    // One malformed id fails the whole listing; it is not skipped, so no object can drop out of
    // the map unnoticed.
    auto bad = parse_reachable_objects("xyz path\n");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Git returned an invalid object identifier");
}

TEST(ScanReport, DuplicatesGoAndTheKeysKeepTheirOrder) {
    ScanAccumulator accumulator;
    accumulator.files = 4;
    accumulator.skipped_files = {"b", "a"};
    SecretFinding one{"f", 1, "r", "[redacted: 9 characters]", FindingSeverity::critical,
                      FindingSource::worktree, true};
    SecretFinding other_line = one;
    other_line.line = 2;
    // The third finding equals the first and goes. The second differs only in its line and stays,
    // so the line is part of what makes a duplicate.
    accumulator.findings = {one, other_line, one};
    auto report = finish_scan_report(std::move(accumulator), false, "tree:" + std::string(40, 'a'));
    EXPECT_EQ(report.findings.size(), 2u);
    // Comes from the two names in skipped_files; the accumulator was given no separate number. The
    // JSON below lists those names sorted, although they went in as b, a.
    EXPECT_EQ(report.skipped, 2u);
    // Compared as text and not as parsed JSON, so a changed key order fails as well.
    EXPECT_EQ(to_json(report).dump(),
              R"({"files":4,"skipped":2,"skippedFiles":["a","b"],"historyScanned":false,"findings":[)"
              R"({"file":"f","line":1,"rule":"r","match":"[redacted: 9 characters]","severity":"critical","where":"worktree","canOverride":true},)"
              R"({"file":"f","line":2,"rule":"r","match":"[redacted: 9 characters]","severity":"critical","where":"worktree","canOverride":true}],)"
              R"("snapshot":"tree:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})");
}

}  // namespace
}  // namespace vantorel
