// A repository that names a program in every setting Git would run one from (filter drivers,
// hooks, the file-system monitor, pager, external diff and textconv drivers, SSH command,
// credential helper, an included file, aliases), each program leaving a mark, with a linked
// worktree and, beside it, a partial clone whose missing objects only its SSH remote has. Every
// read-only command (scan, delta, revision, change inspection, README) answers and no mark appears.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>
#include <string>

#include "git/runner.hpp"
#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entry_named;
using testing::IpcClient;
using testing::TempDir;
using testing::write_file;

// Git itself starts these at various moments. post-index-change, for one, runs whenever the index
// is written, which even a plain status may do when it refreshes stat data.
constexpr const char* kHooks[] = {
    "post-index-change", "reference-transaction", "post-checkout", "post-commit", "pre-commit",
    "pre-auto-gc",       "post-rewrite",          "fsmonitor-watchman", "push-to-checkout",
    "post-merge"};

// Each program that Git could start is mark.sh with its own argument, so a file in the marks
// folder names the setting that ran. The tests call make_stat_dirty before a command to give Git a
// reason to use the filters, and take_marks after it to see what was started.
class HostileRepository : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        // HOME points here before the first Git run, so the fixture's commits find an author and
        // the configuration of the real user stays out.
        write_file(home.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n");
        base = fs::canonical(home.path());
        work = base / "work";
        marks = base / "marks";
        fs::create_directories(work);
        fs::create_directories(marks);
        fs::create_directories(home.path() / "data" / "com.tessary.vantorel");
        write_file(home.path() / "data" / "com.tessary.vantorel" / "workspace.json",
                   json{{"schemaVersion", 2},
                        {"defaultRootId", "w"},
                        {"roots", {{{"id", "w"}, {"label", "Work"}, {"path", work.string()}}}}}
                       .dump());
        mark = base / "mark.sh";
        // The script touches a file named after its first argument: "mark.sh pager" leaves
        // marks/pager. Further arguments that Git appends are ignored.
        write_file(mark, "#!/bin/sh\ntouch '" + marks.string() + "'/\"$1\"\n");
        fs::permissions(mark, fs::perms::owner_all);
        build_repository();
        build_partial_clone();
    }

    // A failed Git run marks the test as failed but does not stop SetUp, because ADD_FAILURE is
    // not fatal.
    static void git(const fs::path& folder, std::initializer_list<std::string_view> args) {
        auto run = git_output(folder, args, "fixture");
        if (!run) ADD_FAILURE() << run.error().message;
    }

    // The command line to put into a Git setting. The path is not quoted, so the temporary root
    // must not contain spaces.
    std::string program(const std::string& name) const { return mark.string() + " " + name; }

    // evil/ (committed with its attributes before any hostile setting exists) and its linked
    // worktree evil-wt/, which shares the configuration.
    void build_repository() {
        repo = work / "evil";
        fs::create_directories(repo);
        git(repo, {"init", "-q", "-b", "main"});
        // Three drivers reached in different ways: evil is set directly, inc is defined in an
        // included file, and we=ird has an equals sign in its name, which "git -c name=value"
        // cannot express because it splits at the first one.
        write_file(repo / ".gitattributes",
                   "*.txt filter=evil diff=evil\n*.cfg filter=we=ird\n*.ini filter=inc\n");
        write_file(repo / "a.txt", "one\n");
        write_file(repo / "b.cfg", "two\n");
        write_file(repo / "c.ini", "three\n");
        // This file and same.cfg are not edited afterwards. Only their times change, so Git has to
        // compare their contents and must then report no change.
        write_file(repo / "same.txt", "kept\n");
        write_file(repo / "same.cfg", "kept\n");
        write_file(repo / "README.md", "# Evil\n");
        git(repo, {"add", "."});
        git(repo, {"commit", "-q", "-m", "start"});
        // Created while no filter is configured yet; later, the checkout would run the smudge
        // program itself.
        git(repo, {"worktree", "add", "-q", "-b", "side", (work / "evil-wt").string()});
        write_file(repo / "b.cfg", "two\nstaged\n");
        // Staged before the filter settings exist, since adding a .cfg file would otherwise start
        // the we=ird driver during setup.
        git(repo, {"add", "--", "b.cfg"});

        fs::path hooks = repo / ".git" / "hooks";
        fs::path own_hooks = base / "own-hooks";
        fs::create_directories(own_hooks);
        for (const char* hook : kHooks) {
            // Each hook is placed both in the default folder and in the one that core.hooksPath
            // names, so turning that setting off is not enough to avoid a mark.
            for (const fs::path& folder : {hooks, own_hooks}) {
                write_file(folder / hook, "#!/bin/sh\ntouch '" + marks.string() + "'/hook-" +
                                              hook + "\n");
                // Git skips hooks that are not executable.
                fs::permissions(folder / hook, fs::perms::owner_all);
            }
        }
        fs::path included = base / "included.cfg";
        write_file(included, "[filter \"inc\"]\n\tclean = " + program("inc-clean") +
                                 "\n\tprocess = " + program("inc-process") + "\n");
        // Aliases and the credential helper need the leading "!" to be run as shell commands. The
        // host ends in .invalid, a reserved name that does not resolve, so no real server can be
        // reached.
        const std::pair<const char*, std::string> settings[] = {
            {"filter.evil.clean", program("evil-clean")},
            {"filter.evil.smudge", program("evil-smudge")},
            {"filter.evil.required", "true"},
            {"filter.we=ird.process", program("weird-process")},
            {"diff.evil.textconv", program("textconv")},
            {"diff.evil.command", program("diff-driver")},
            {"diff.external", program("external-diff")},
            {"core.fsmonitor", program("fsmonitor")},
            {"core.hooksPath", own_hooks.string()},
            {"core.pager", program("pager")},
            {"pager.status", "true"},
            {"pager.diff", "true"},
            {"core.sshCommand", program("ssh")},
            {"credential.helper", "!" + program("credential")},
            {"remote.origin.url", "ssh://git@example.invalid/evil.git"},
            {"include.path", included.string()},
            {"alias.status", "!" + program("alias-status")},
            {"alias.diff", "!" + program("alias-diff")},
            {"alias.config", "!" + program("alias-config")},
            {"alias.rev-parse", "!" + program("alias-rev-parse")},
            {"alias.remote", "!" + program("alias-remote")},
        };
        // Key and value are separate arguments, so the equals sign in filter.we=ird.process does
        // no harm.
        for (const auto& [key, value] : settings) git(repo, {"config", key, value});

        // Changed after the last Git run of the setup and not staged: one added line, which the
        // change inspection must count.
        write_file(repo / "a.txt", "one\nmore\n");
        write_file(repo / "untracked.txt", "new\n");
    }

    // lazy/: a partial clone without blobs whose promisor remote is reached over SSH through the
    // project's own SSH command and credential helper; its files are deleted from the work tree,
    // so their line counts need the missing blobs.
    void build_partial_clone() {
        fs::path source = base / "lazy-source";
        fs::create_directories(source);
        git(source, {"init", "-q", "-b", "main"});
        write_file(source / "f.txt", "one\ntwo\n");
        git(source, {"add", "."});
        git(source, {"commit", "-q", "-m", "start"});
        // Without this the source side ignores the filter and sends the blobs as well.
        git(source, {"config", "uploadpack.allowFilter", "true"});
        git(base, {"clone", "-q", "--filter=blob:none", "--no-checkout",
                   "file://" + source.string(), (work / "lazy").string()});
        // Fills the index from the commit's tree, which needs no blobs. With no files in the work
        // tree, f.txt counts as deleted.
        git(work / "lazy", {"read-tree", "HEAD"});
        // The remote is switched to SSH only now, because the clone itself needed the real source.
        git(work / "lazy", {"config", "remote.origin.url", "ssh://git@example.invalid/lazy.git"});
        git(work / "lazy", {"config", "core.sshCommand", program("ssh")});
        git(work / "lazy", {"config", "credential.helper", "!" + program("credential")});
    }

    // Files whose stat data no longer match the index: Git must read them, through their filter.
    void make_stat_dirty() {
        static int step = 0;
        // The step grows with each call, so the new time differs from what an earlier command may
        // have stored in the index; the first call sets a time 61 seconds ahead.
        const auto when = fs::file_time_type::clock::now() + std::chrono::seconds(60 + ++step);
        for (const fs::path& folder : {repo, work / "evil-wt"}) {
            for (const char* name : {"a.txt", "b.cfg", "c.ini", "same.txt", "same.cfg",
                                     "README.md", ".gitattributes"}) {
                if (fs::exists(folder / name)) fs::last_write_time(folder / name, when);
            }
        }
    }

    // Returns the names of the marks and deletes them, so each check sees only what ran since the
    // one before.
    std::set<std::string> take_marks() {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(marks)) {
            found.insert(entry.path().filename().string());
            fs::remove(entry.path());
        }
        return found;
    }

    static json call(IpcClient& client, const std::string& command,
                     const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }

    static json local(const std::string& folder) {
        return {{"request", {{"rootId", "w"}, {"folder", folder}}}};
    }

    TempDir home;
    fs::path base, work, marks, mark, repo;
};

// The proof that the fixture bites: an ordinary run (the first driver that Git starts makes it
// fail, so each run leaves at least one mark, not all).
TEST_F(HostileRepository, TheFixtureRunsItsProgramsUnderAnOrdinaryGitRun) {
    for (const char* command : {"status", "diff"}) {
        SCOPED_TRACE(command);
        // Without new times Git could trust the index for the unchanged files and leave their
        // filters alone.
        make_stat_dirty();
        (void)git_output(repo, {command}, "control");
        // Also clears the marks, so that those of status cannot make the check for diff pass.
        EXPECT_FALSE(take_marks().empty());
    }
}

TEST_F(HostileRepository, NoReadOnlyCommandStartsAProgramOfTheRepository) {
    IpcClient client(home.path());
    struct Case {
        // Names the case in the trace, so a failure inside the loop can be placed.
        const char* name;
        bool succeeds;
        std::function<void(const json&)> check;  // of the value, or of the error
        std::function<json()> run;
    };
    auto inspect = [&](const std::string& folder) {
        json request = {{"rootId", "w"}, {"folder", folder}, {"directoryIdentity", nullptr}};
        return call(client, "inspect_project_changes", {{"request", request}});
    };
    const Case cases[] = {
        {"scan", true,
         [](const json& value) {
             const json& evil = entry_named(value["entries"], "evil");
             EXPECT_TRUE(evil["remoteError"].is_null()) << evil.dump();
             // A null error shows that the status was really read; a command that simply gave up
             // would leave no marks either.
             EXPECT_TRUE(evil["gitHealth"]["error"].is_null()) << evil.dump();
             EXPECT_EQ(evil["gitHealth"]["branch"], "main");
             EXPECT_EQ(evil["gitHealth"]["dirty"], true);
             // The remote is listed from the configuration although its host cannot be reached.
             ASSERT_EQ(evil["remotes"].size(), 1u) << evil.dump();
             EXPECT_EQ(evil["remotes"][0]["name"], "origin");
             EXPECT_TRUE(entry_named(value["entries"], "evil-wt")["gitHealth"]["error"].is_null());
             // The missing f.txt is enough to make the clone dirty, without any blob.
             EXPECT_EQ(entry_named(value["entries"], "lazy")["gitHealth"]["dirty"], true);
         },
         [&] { return call(client, "scan_builds"); }},
        {"revision", true, [](const json& value) { EXPECT_TRUE(value.is_string()); },
         [&] { return call(client, "workspace_revision"); }},
        {"delta", true,
         [](const json& value) {
             ASSERT_EQ(value["upserts"].size(), 2u) << value.dump();
             for (const json& entry : value["upserts"]) {
                 EXPECT_TRUE(entry["gitHealth"]["error"].is_null()) << entry.dump();
             }
         },
         [&] {
             return call(client, "scan_local_delta",
                         {{"request",
                           {{"changes",
                             {{{"rootId", "w"}, {"folder", "evil"}},
                              {{"rootId", "w"}, {"folder", "evil-wt"}}}}}}});
         }},
        {"change inspection", true,
         [](const json& value) {
             std::set<std::string> paths;
             for (const json& change : value["changes"]) paths.insert(change["path"]);
             // c.ini, README.md and the same.* files have new times but equal contents, so they
             // must not appear.
             EXPECT_EQ(paths, (std::set<std::string>{"a.txt", "b.cfg", "untracked.txt"}))
                 << value.dump();
             // a.txt gained "more" in the work tree and b.cfg gained "staged" in the index, so
             // each counts one added line on its own side.
             for (const json& change : value["changes"]) {
                 if (change["path"] == "a.txt") {
                     EXPECT_EQ(change["unstagedAdditions"], 1);
                 }
                 if (change["path"] == "b.cfg") {
                     EXPECT_EQ(change["stagedAdditions"], 1);
                 }
             }
         },
         [&] { return inspect("evil"); }},
        {"change inspection of the linked worktree", true,
         [](const json& value) { EXPECT_EQ(value["totalChanges"], 0) << value.dump(); },
         [&] { return inspect("evil-wt"); }},
        // The counts need objects that only the remote has: the run fails on its own.
        {"change inspection of the partial clone", false,
         [](const json& error) {
             // The text shows that the run failed over the missing objects; the check for marks
             // after it shows that the SSH command was not started to get them.
             EXPECT_NE(error.get<std::string>().find("could not fetch"), std::string::npos)
                 << error;
         },
         [&] { return inspect("lazy"); }},
        {"README", true,
         [](const json& value) {
             EXPECT_NE(value.get<std::string>().find("<h1>Evil</h1>"), std::string::npos);
         },
         [&] { return call(client, "read_local_readme_html", local("evil")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Repeated for each case, since an earlier command may have refreshed the index and so
        // removed the need to read the files.
        make_stat_dirty();
        // A run that waited for a program would answer with its time-out instead.
        json answer = c.run();
        ASSERT_EQ(answer["ok"], c.succeeds) << answer.dump();
        c.check(c.succeeds ? answer["value"] : answer["error"]);
        // Checked after each case, so a mark is tied to the command that caused it.
        EXPECT_EQ(take_marks(), std::set<std::string>{});
    }
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
