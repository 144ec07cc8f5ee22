// The full and the incremental scan over real roots: which folders are projects, their order,
// root errors, the revision bracket, and the added, removed and changed folders of a delta.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "git/runner.hpp"
#include "support/temp_dir.hpp"
#include "workspace/folders.hpp"
#include "workspace/revision.hpp"
#include "workspace/scanner.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Gives each test its own home directory and a separate work directory, so that the Git commands
// it starts read a fixed configuration instead of the one of whoever runs the tests. GoogleTest
// builds a new fixture object for each test, so no folder made by one test is seen by the next.
class WorkspaceScan : public ::testing::Test {
protected:
    // The environment has to be in place before the first Git run, because child processes inherit
    // it when they start. The last argument of 1 makes setenv replace a value that is already set.
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "xdg").c_str(), 1);
        write_file(home_.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n");
        // The temporary path may itself pass through a symbolic link. Resolving it once here gives
        // the tests root paths that are already in canonical form.
        base_ = fs::canonical(work_.path());
    }

    fs::path make_root(const std::string& name) {
        fs::create_directories(base_ / name);
        return base_ / name;
    }

    // A failed command is recorded with ADD_FAILURE, which marks the test as failed but does not
    // stop it, so the code after the call still runs on an incomplete fixture.
    static void git(const fs::path& folder, std::initializer_list<std::string_view> args) {
        auto run = git_output(folder, args, "fixture");
        if (!run) ADD_FAILURE() << run.error().message;
    }

    // Flattens entries to "root id/folder" and keeps their order, so one comparison with an
    // expected list checks membership, order and the absence of duplicates together.
    static std::vector<std::string> folders(const std::vector<LocalProjectEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) out.push_back(entry.root_id + "/" + entry.folder);
        return out;
    }

    TempDir home_;
    TempDir work_;
    fs::path base_;
};

TEST_F(WorkspaceScan, TakesRealDirectoriesAndGitDotFoldersInRootThenNameOrder) {
    // The folder names inside the roots run against the root order: "rb/a" has to come after
    // "ra/b", which shows that the position of the root decides before the folder name does.
    fs::path a = make_root("a");
    fs::path b = make_root("b");
    fs::create_directories(a / "b");
    fs::create_directories(a / "Alpha");
    // A dot folder counts as a project only when it holds a .git entry. This one has none and must
    // be left out, while .dotfiles is taken.
    fs::create_directories(a / ".cache");
    fs::create_directories(a / ".dotfiles");
    // A .git file that points to a place that does not exist is enough: the folder is listed
    // although Git cannot open it.
    write_file(a / ".dotfiles" / ".git", "gitdir: /nowhere\n");
    write_file(a / "file.txt", "x");
    // The link leads to a real directory inside the same root. Following it would list "b" a
    // second time under another name.
    fs::create_directory_symlink(a / "b", a / "link-to-b");
    fs::create_directories(b / "a");
    git(b / "a", {"init", "-q", "-b", "main"});
    // The third root is never created. It must end up as one item in root_errors while the other
    // two roots are still scanned.
    std::vector<WorkspaceRoot> roots = {{"ra", "A", a.string()}, {"rb", "B", b.string()},
                                        {"rm", "Missing", (base_ / "missing").string()}};
    auto result = scan_workspace_roots(roots);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(folders(result->entries),
              (std::vector<std::string>{"ra/.dotfiles", "ra/Alpha", "ra/b", "rb/a"}));
    EXPECT_EQ(result->roots, roots);
    EXPECT_EQ(result->revision, compute_workspace_revision(roots));
    EXPECT_FALSE(result->catalog_changed);
    ASSERT_EQ(result->root_errors.size(), 1u);
    EXPECT_EQ(result->root_errors[0].root_id, "rm");
    EXPECT_EQ(result->root_errors[0].label, "Missing");
    // The expected text comes from resolving the same root directly, so the test holds the scan to
    // that function's wording without repeating it here.
    auto missing = resolve_workspace_root_path(roots[2]);
    ASSERT_FALSE(missing);
    EXPECT_EQ(result->root_errors[0].message, missing.error().message);

    // Index 3 is "rb/a", the one folder set up with git init. Index 2, checked below, is the plain
    // folder "ra/b".
    const LocalProjectEntry& git_entry = result->entries[3];
    EXPECT_TRUE(git_entry.is_git);
    EXPECT_EQ(git_entry.root_label, "B");
    EXPECT_EQ(git_entry.directory_identity, directory_identity(b / "a"));
    EXPECT_EQ(git_entry.discovery_identity, git_entry.directory_identity);
    EXPECT_EQ(git_entry.discovered_at, std::nullopt);
    EXPECT_FALSE(result->entries[2].is_git);

    auto json = to_json(*result);
    // The first key is checked because the JSON object has to keep its keys in the order they were
    // written, which readers of the dumped text would notice.
    EXPECT_EQ(json.begin().key(), "roots");
    // The path is pasted in unescaped, so this comparison needs a temporary path without quotes or
    // backslashes.
    EXPECT_EQ(json["roots"][0].dump(), R"({"id":"ra","label":"A","path":")" + a.string() + "\"}");
    EXPECT_EQ(json["rootErrors"][0]["rootId"], "rm");
}

// Two keys decide the order. "toolB" is compared as "toolb", and b (62) is above _ (5F), so it
// follows "tool_wip"; by its own bytes, B (42) would put it before "tool_old". The four spellings
// of "tool" tie on the first key and are split by their own bytes. Digits are not read as numbers,
// so "tool10" precedes "tool2". The file system must be case-sensitive, or the spellings would
// collapse into one folder.
TEST_F(WorkspaceScan, OrdersFoldersByTheirLowerCasedBytesThenByTheirOwnBytes) {
    // "-" 2D, "." 2E, digits 30-39, "A"-"Z" 41-5A, "_" 5F, "a"-"z" 61-7A; "É" C3 89, "é" C3 A9.
    const std::vector<std::string> expected = {
        "TOOL",     "Tool",     "tOOL",  "tool", "tool-main", "tool.x", "tool10",      "tool2",
        "tool_old", "tool_wip", "toolB", "ZETA", "Zeta",      "zeta",   "\u00c9cole", "\u00e9cole"};
    fs::path root = make_root("r");
    // Created in reverse, so neither the creation order nor a listing in it is the answer.
    for (auto name = expected.rbegin(); name != expected.rend(); ++name) {
        fs::create_directories(root / *name);
    }
    auto result = scan_workspace_roots({{"r", "R", root.string()}});
    ASSERT_TRUE(result) << result.error().message;
    std::vector<std::string> names;
    for (const auto& entry : result->entries) names.push_back(entry.folder);
    EXPECT_EQ(names, expected);
}

// An empty root list is a valid workspace and not an error, and its revision equals the one
// computed directly for no roots.
TEST_F(WorkspaceScan, NoRootsGiveAnEmptyResultWithTheEmptyRevision) {
    auto result = scan_workspace_roots({});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->entries.empty());
    EXPECT_TRUE(result->root_errors.empty());
    EXPECT_EQ(result->revision, compute_workspace_revision({}));
}

TEST_F(WorkspaceScan, ManyFoldersAreAllInspectedOnceByTheWorkerPool) {
    fs::path root = make_root("many");
    std::vector<std::string> expected;
    for (int i = 0; i < 40; ++i) {
        // Starting at 100 keeps each name at three digits (p100 to p139), so byte order equals
        // creation order and the expected list needs no sorting.
        std::string name = "p" + std::to_string(100 + i);
        fs::create_directories(root / name);
        expected.push_back("r/" + name);
    }
    auto result = scan_workspace_roots({{"r", "R", root.string()}});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(folders(result->entries), expected);
    // The exact count for 40 folders is left open and only its limits, 1 and 8, are fixed. With no
    // folders the count is still 1, not 0.
    EXPECT_GE(inspection_worker_count(40), 1u);
    EXPECT_LE(inspection_worker_count(40), 8u);
    EXPECT_EQ(inspection_worker_count(0), 1u);
    EXPECT_EQ(inspection_worker_count(1), 1u);
}

// A project's Git runs go on beside its walk: each record must still join its own remote and
// branch to its own walk, across workers, with plain folders and failing Git between them.
TEST_F(WorkspaceScan, EachRecordJoinsItsOwnGitRunsToItsOwnWalk) {
    fs::path root = make_root("mixed");
    // Keeps what was put on disk for each folder. The two-digit names sort in creation order, so
    // made[i] can be compared with entries[i].
    struct Made {
        std::string name;
        bool is_git;
        std::uint64_t size;
    };
    std::vector<Made> made;
    for (int i = 0; i < 18; ++i) {
        const std::string name = "p" + std::to_string(10 + i);
        const fs::path folder = root / name;
        fs::create_directories(folder);
        // Folders with i = 2, 5, 8 and so on stay plain: 6 of the 18, placed between the Git
        // projects so that a result shifted by one position shows up.
        const bool is_git = i % 3 != 2;
        // The sizes run from 10 to 180 bytes and none repeats, so a walk result joined to the
        // wrong record cannot match by chance.
        const std::uint64_t size = 10 * static_cast<std::uint64_t>(i + 1);
        if (is_git) {
            git(folder, {"init", "-q", "-b", "branch-" + name});
            git(folder, {"remote", "add", "origin", "https://github.com/owner/" + name + ".git"});
            write_file(folder / "main.go", std::string(size, 'g'));
        } else {
            write_file(folder / "main.py", std::string(size, 'p'));
        }
        made.push_back({name, is_git, size});
    }
    // Every Git run fails here while the walk finds its README.
    fs::create_directories(root / "z-broken");
    write_file(root / "z-broken" / ".git", "gitdir: /nonexistent/metadata\n");
    write_file(root / "z-broken" / "README.md", "# broken\n");

    auto result = scan_workspace_roots({{"r", "R", root.string()}});
    ASSERT_TRUE(result) << result.error().message;
    // The extra entry is z-broken, which sorts after the names starting with p and is therefore
    // last.
    ASSERT_EQ(result->entries.size(), made.size() + 1);
    for (std::size_t i = 0; i < made.size(); ++i) {
        const LocalProjectEntry& entry = result->entries[i];
        SCOPED_TRACE(made[i].name);
        EXPECT_EQ(entry.folder, made[i].name);
        EXPECT_EQ(entry.is_git, made[i].is_git);
        EXPECT_EQ(entry.source_size_bytes, made[i].size);
        EXPECT_EQ(entry.language, made[i].is_git ? "Go" : "Python");
        EXPECT_EQ(entry.directory_identity, directory_identity(root / made[i].name));
        // For a plain folder the Git fields stay unset; they do not hold empty text or an error.
        if (!made[i].is_git) {
            EXPECT_EQ(entry.remote, std::nullopt);
            EXPECT_EQ(entry.git_health, std::nullopt);
            continue;
        }
        EXPECT_EQ(entry.remote, "https://github.com/owner/" + made[i].name + ".git");
        ASSERT_TRUE(entry.git_health);
        EXPECT_EQ(entry.git_health->branch, "branch-" + made[i].name);
        // No commit was made, so the branch is unborn, and the untracked main.go makes the work
        // tree dirty.
        EXPECT_TRUE(entry.git_health->unborn);
        EXPECT_TRUE(entry.git_health->dirty);
        EXPECT_EQ(entry.git_health->error, std::nullopt);
    }
    const LocalProjectEntry& broken = result->entries.back();
    EXPECT_EQ(broken.folder, "z-broken");
    EXPECT_TRUE(broken.has_readme);
    // Here .git is a regular file and its bytes count. In the Git projects above, the expected
    // size is that of main.go alone, so the contents of a .git directory are not counted.
    EXPECT_EQ(broken.source_size_bytes, fs::file_size(root / "z-broken" / "README.md") +
                                            fs::file_size(root / "z-broken" / ".git"));
    ASSERT_TRUE(broken.git_health);
    ASSERT_TRUE(broken.git_health->error);
    EXPECT_TRUE(broken.git_health->error->starts_with("Could not inspect local Git health: "));
    EXPECT_TRUE(broken.remote_error);

    // The incremental scan inspects the same way on its own thread and gives the same records.
    auto delta = scan_changed_local_projects({{"r", "R", root.string()}},
                                             {{"r", "p10"}, {"r", "p12"}, {"r", "z-broken"}});
    ASSERT_TRUE(delta) << delta.error().message;
    ASSERT_EQ(delta->upserts.size(), 3u);
    // Comparing the dumped JSON covers each serialized field at once. The requests p10, p12 and
    // z-broken match full scan entries 0, 2 and the last: a Git project, a plain folder and one
    // where Git fails.
    EXPECT_EQ(to_json(delta->upserts[0]).dump(), to_json(result->entries[0]).dump());
    EXPECT_EQ(to_json(delta->upserts[1]).dump(), to_json(result->entries[2]).dump());
    EXPECT_EQ(to_json(delta->upserts[2]).dump(), to_json(broken).dump());
}

// Keeps the project's metadata moving during the whole scan, so no attempt sees a quiet workspace.
// The scan must then give up with an error instead of returning a mixed result or retrying
// forever.
TEST_F(WorkspaceScan, FailsWhenTheWorkspaceKeepsChangingOnEveryAttempt) {
    fs::path root = make_root("busy");
    fs::path project = root / "proj";
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    // Read by the writer thread and set by the test thread, hence atomic.
    std::atomic<bool> done{false};
    // Entries keep appearing in the metadata directory while the scan runs.
    std::thread writer([&] {
        for (std::uint64_t i = 0; !done.load(); ++i) {
            // A new name in each round means that an entry is added to and removed from the
            // directory, which changes the directory itself and not just the contents of one file.
            fs::path file = project / ".git" / ("churn-" + std::to_string(i));
            write_file(file, std::to_string(i));
            fs::remove(file);
        }
    });
    auto result = scan_workspace_roots({{"r", "R", root.string()}});
    // The writer is stopped and joined before any ASSERT. A failed ASSERT returns from the test,
    // and destroying a std::thread that is still joinable ends the whole process.
    done.store(true);
    writer.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "The workspace kept changing during the local scan; try again after file operations "
              "settle");
}

TEST_F(WorkspaceScan, IncrementalScanUpsertsChangedFoldersAndRemovesTheGoneOnes) {
    fs::path r2 = make_root("r2");
    fs::path r10 = make_root("r10");
    fs::create_directories(r2 / "kept");
    fs::create_directories(r10 / "new");
    write_file(r2 / "plain-file", "x");
    fs::create_directories(r2 / ".hidden");
    std::vector<WorkspaceRoot> roots = {{"r2", "Two", r2.string()}, {"r10", "Ten", r10.string()}};
    // "kept" is requested twice and must give one upsert. "Deleted" was never created, while
    // "plain-file" and ".hidden" exist but are not projects; all three are reported as removed.
    std::vector<LocalProjectRequest> changes = {
        {"r2", "kept"}, {"r2", "Deleted"}, {"r2", "kept"}, {"r10", "new"},
        {"r2", "plain-file"}, {"r2", ".hidden"}};
    auto delta = scan_changed_local_projects(roots, changes);
    ASSERT_TRUE(delta) << delta.error().message;
    // Byte order of root ids: r10 before r2.
    EXPECT_EQ(folders(delta->upserts), (std::vector<std::string>{"r10/new", "r2/kept"}));
    // The removed folders are sorted by bytes and not by request order: "." is 2E, "D" is 44 and
    // "p" is 70.
    EXPECT_EQ(delta->removed, (std::vector<LocalProjectRequest>{
                                  {"r2", ".hidden"}, {"r2", "Deleted"}, {"r2", "plain-file"}}));
    EXPECT_EQ(delta->upserts[1].directory_identity, directory_identity(r2 / "kept"));
    EXPECT_EQ(delta->upserts[1].root_label, "Two");
    EXPECT_FALSE(delta->catalog_changed);
    auto json = to_json(*delta);
    // The 12 characters are exactly the opening brace, the key and the opening bracket, which pins
    // "upserts" as the first key.
    EXPECT_EQ(json.dump().substr(0, 12), R"({"upserts":[)");
    EXPECT_EQ(json["removed"][0].dump(), R"({"rootId":"r2","folder":".hidden"})");

    // An empty change list means nothing to inspect. It does not fall back to a full scan,
    // although both roots hold projects.
    auto empty = scan_changed_local_projects(roots, {});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->upserts.empty());
    EXPECT_TRUE(empty->removed.empty());
}

// One bad change refuses the whole request. The first two cases begin with the valid folder "ok",
// so returning a partial delta for it would fail the test.
TEST_F(WorkspaceScan, IncrementalScanRefusesUnknownRootsAndBadNamesAsAWhole) {
    fs::path root = make_root("r");
    fs::create_directories(root / "ok");
    std::vector<WorkspaceRoot> roots = {{"r", "R", root.string()}};
    struct Case {
        std::vector<LocalProjectRequest> changes;
        std::string message;
    };
    const Case cases[] = {
        {{{"r", "ok"}, {"nope", "ok"}}, "Unknown workspace root: nope"},
        {{{"r", "ok"}, {"r", "a/b"}}, "Invalid folder name"},
        {{{"r", ".."}}, "Invalid folder name"},
        {{{"r", ""}}, "Invalid folder name"},
    };
    for (const Case& c : cases) {
        auto delta = scan_changed_local_projects(roots, c.changes);
        ASSERT_FALSE(delta) << c.message;
        EXPECT_EQ(delta.error().message, c.message);
    }
    // Without any roots, each root id is unknown, and the request fails with the same message as
    // before.
    EXPECT_EQ(scan_changed_local_projects({}, {{"r", "ok"}}).error().message,
              "Unknown workspace root: r");
}

TEST_F(WorkspaceScan, DeltaRequestReadsTheObjectAndTheArrayForm) {
    // The unknown key "extra" must be ignored and not refused.
    auto node = parse_json_text(R"({"changes":[{"rootId":"r","folder":"f"}],"extra":1})");
    ASSERT_TRUE(node);
    auto request = read_scan_delta_request(*node);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->changes, (std::vector<LocalProjectRequest>{{"r", "f"}}));
    // In the array form, fields go by position. The outer array is the request, the next one is
    // its list of changes, and the innermost pair is the root id followed by the folder.
    auto array = parse_json_text(R"([[["r","g"]]])");
    auto from_array = read_scan_delta_request(*array);
    ASSERT_TRUE(from_array) << from_array.error().message;
    EXPECT_EQ(from_array->changes, (std::vector<LocalProjectRequest>{{"r", "g"}}));
    // A missing list is an error; it is not read as an empty one.
    auto missing = parse_json_text("{}");
    EXPECT_EQ(read_scan_delta_request(*missing).error().message, "missing field `changes`");
}

// Whole seconds are multiplied by 1000 and the nanoseconds are cut, not rounded: 987,654,321 ns
// adds 987 ms.
TEST(CreationTime, ConvertsToMillisecondsAndDropsTimesBefore1970) {
    struct ::statx metadata {};
    metadata.stx_mask = STATX_BTIME;
    metadata.stx_btime.tv_sec = 1'700'000'000;
    metadata.stx_btime.tv_nsec = 987'654'321;
    EXPECT_EQ(creation_time_ms(metadata), 1'700'000'000'987u);
    // The nanoseconds are still set, so this time lies 13 ms before 1970. The result is unsigned
    // and could not hold it.
    metadata.stx_btime.tv_sec = -1;
    EXPECT_EQ(creation_time_ms(metadata), std::nullopt);
    // The mask says which statx fields were filled in. With the birth time bit clear, even a
    // plausible value of 5 seconds must be ignored.
    metadata.stx_mask = 0;
    metadata.stx_btime.tv_sec = 5;
    EXPECT_EQ(creation_time_ms(metadata), std::nullopt);
}

}  // namespace
}  // namespace vantorel
