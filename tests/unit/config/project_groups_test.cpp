/*
 * Exercises group updates, which change the configuration files of several projects as one batch.
 * The fixture creates member folders and records the fingerprint and identity that a reviewed
 * request would carry; planning then checks the batch against the disk, and committing writes the
 * members in order. The commit tests use a hook that runs before each write to play another
 * program's edits at a chosen moment. They then check the message, the surviving bytes and the
 * leftover temporary files, because a failed commit must not lose anyone's version.
 */
#include "config/project_groups.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/result_message.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::count_temp_files;
using testing::inode_of;
using testing::replace_file_by_rename;
using testing::temp_file_paths;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

using testing::error_of;




// Builds the group a request asks for. The id and label come last, with shared defaults, so
// members agree on them unless a test sets them apart.
ProjectConfigGroup asked(std::string role, std::optional<std::string> component = std::nullopt, std::uint16_t order = 0,
                         std::string id = "app", std::string label = "App") {
    return ProjectConfigGroup{std::move(id), std::move(label), std::move(role), std::move(component), order};
}

class ProjectGroups : public ::testing::Test {
protected:
    // Canonical, so links in the temporary path cannot make expected paths differ from reported
    // ones.
    fs::path root() const { return fs::canonical(temp.path()); }

    // A member folder directly below the root; `config` is its `.vantorel.yaml` when given.
    ResolvedGroupMember member(const std::string& folder, ProjectConfigGroup group,
                               const std::optional<std::string>& config = std::nullopt) {
        fs::path path = root() / folder;
        fs::create_directories(path);
        if (config) write_file(path / ".vantorel.yaml", *config);
        // The local reference pairs the root id "w" with the folder name. Fingerprint and identity
        // start empty and are filled in by `refresh`.
        ResolvedGroupMember out{path, ProjectGroupConfigMutation{{"w", folder}, std::nullopt, std::nullopt, std::move(group)}};
        refresh(out);
        return out;
    }

    // What the page would carry back after a scan and a preview.
    static void refresh(ResolvedGroupMember& m) {
        // A configuration that cannot be loaded leaves the fingerprint empty, so tests can still
        // build a member around an invalid file. The folder itself must exist, because both
        // identity results are dereferenced unchecked. Call this again after any change to the
        // files, or the next plan sees stale values.
        auto state = load_project_config(m.folder_path);
        m.mutation.expected_fingerprint = state ? state->fingerprint : std::nullopt;
        auto identity = check_project_directory_identity(m.folder_path);
        m.mutation.expected_project_identity = *project_identity_of(m.folder_path, *identity);
    }

    // With `commit` true a missing project identity is an error; with false, the preview mode, it
    // is tolerated.
    Result<std::vector<ProjectGroupPlanEntry>> plan(const std::vector<ResolvedGroupMember>& members, bool commit = true) {
        return plan_project_group_update({root()}, members, commit);
    }

    TempDir temp;
};

TEST_F(ProjectGroups, BatchRulesComeBeforeAnyFileIsRead) {
    auto parent = member("p", asked("parent"));
    auto a = member("a", asked("component", "A", 1));
    auto b = member("b", asked("component", "B", 2));
    struct Case {
        std::vector<ResolvedGroupMember> members;
        std::string message;
    };
    // Takes the member by value, so the shared `a` and `b` stay unchanged for the other cases.
    auto with_group = [](ResolvedGroupMember m, ProjectConfigGroup g) {
        m.mutation.group = std::move(g);
        return m;
    };
    // Only the root id differs while the folder path stays the same, so duplicates cannot be found
    // by comparing root id and folder name alone.
    auto same_folder_other_root = a;
    same_folder_other_root.mutation.local.root_id = "other";
    // One more than the limit of 64. All entries are the same project, so getting the size message
    // shows that the count is checked before duplicates.
    std::vector<ResolvedGroupMember> many(65, a);
    // Each case breaks one rule of a valid batch. The label " A " collides with "A", so
    // surrounding spaces do not make a label unique. The batch without a parent and the one with
    // two parents share a message.
    const std::vector<Case> cases = {
        {{parent}, "Project groups must contain between 2 and 64 local projects"},
        {{}, "Project groups must contain between 2 and 64 local projects"},
        {many, "Project groups must contain between 2 and 64 local projects"},
        {{parent, a, a}, "Each local project can appear only once in a group update"},
        {{parent, a, same_folder_other_root}, "Each local project can appear only once in a group update"},
        {{parent, with_group(a, asked("lead"))}, "Group role must be parent or component"},
        {{parent, with_group(a, asked("component", "A", 10000))}, "Group component order must be between 0 and 9999"},
        {{parent, with_group(a, asked("component", "A", 1, "other"))},
         "Every selected project must use the same group ID and label"},
        {{parent, with_group(a, asked("component", "A", 1, "app", "Other"))},
         "Every selected project must use the same group ID and label"},
        {{parent, with_group(a, asked("parent"))}, "A project group must contain exactly one parent project"},
        {{a, b}, "A project group must contain exactly one parent project"},
        {{parent, a, with_group(b, asked("component", " A ", 3))}, "Component labels must be unique within a project group"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(plan(c.members)), c.message) << c.message;
    // The control case: the unaltered three members pass, so the errors above come from what each
    // case changed.
    EXPECT_TRUE(plan({parent, a, b})) << error_of(plan({parent, a, b}));
}

// A request carries what the user saw: the folder's identity and the fingerprint of the file. Each
// block alters one of them, or the file on disk, and expects the plan to refuse.
TEST_F(ProjectGroups, ReviewedStateIsEnforced) {
    auto parent = member("p", asked("parent"), "schemaVersion: 2\n");
    auto a = member("a", asked("component", "A", 1));
    auto no_identity = a;
    no_identity.mutation.expected_project_identity.reset();
    EXPECT_TRUE(plan({parent, no_identity}, false));
    EXPECT_EQ(error_of(plan({parent, no_identity})), "a has no reviewed project identity; review the files again");
    auto wrong_identity = a;
    // This value has the expected length of 16 but belongs to no folder here. A wrong identity is
    // refused even in a preview, while an absent one stops only a commit.
    wrong_identity.mutation.expected_project_identity = "0000000000000000";
    EXPECT_EQ(error_of(plan({parent, wrong_identity}, false)), "a was replaced after the group preview; review the files again");
    auto stray_fingerprint = a;
    // Member "a" has no configuration file, so any fingerprint claims a file that is not there.
    stray_fingerprint.mutation.expected_fingerprint = std::string(64, '0');
    EXPECT_EQ(error_of(plan({parent, stray_fingerprint})),
              "a/.vantorel.yaml changed since the project list was scanned; refresh and try again");
    auto no_fingerprint = parent;
    // The opposite case: "p" has a file, but the request says there was none. Without this check
    // the plan could replace a file the user never saw.
    no_fingerprint.mutation.expected_fingerprint.reset();
    EXPECT_EQ(error_of(plan({no_fingerprint, a})),
              "p/.vantorel.yaml changed since the project list was scanned; refresh and try again");
    // A group under schemaVersion 1 does not load, and a file that cannot be understood is left
    // alone; the loader's reason is appended to the message.
    auto invalid = member("bad", asked("component", "Bad", 2), "schemaVersion: 1\ngroup:\n  id: x\n  label: X\n  role: parent\n");
    EXPECT_EQ(error_of(plan({parent, invalid})),
              "Vantorel will not overwrite bad/.vantorel.yaml: Project groups require .vantorel.yaml schemaVersion 2");
    auto other_group = member("o", asked("component", "O", 3),
                              "schemaVersion: 2\ngroup:\n  id: other\n  label: O\n  role: parent\n");
    auto this_group = member("t", asked("component", "T", 4),
                             "schemaVersion: 2\ngroup:\n  id: third\n  label: T\n  role: parent\n");
    // The files on disk name the groups "other" and "third", although all three requests ask for
    // "app". What counts here is the existing membership, not the requested one.
    EXPECT_EQ(error_of(plan({parent, other_group, this_group})),
              "The selection contains projects from multiple existing groups; edit one complete group at a time");
}

TEST_F(ProjectGroups, OneFolderReachedTwiceIsOneMember) {
    auto parent = member("p", asked("parent"));
    auto a = member("a", asked("component", "A", 1));
    fs::create_symlink(root() / "a", root() / "alias");
    // Carries the identity of "a" but another folder name and another component label, so neither
    // the local reference nor the label check gives the duplicate away.
    ResolvedGroupMember twice{root() / "alias", ProjectGroupConfigMutation{{"w", "alias"}, std::nullopt,
                                                                       a.mutation.expected_project_identity,
                                                                       asked("component", "B", 2)}};
    // The link itself is no project folder; reached through it, the folder is the same one.
    twice.folder_path = root() / "alias" / ".";
    EXPECT_EQ(error_of(plan({parent, a, twice})), "Each local project can appear only once in a group update");
}

TEST_F(ProjectGroups, PreviewEntryKeysKeepTheirOrder) {
    ProjectGroupPreviewEntry entry{{"w", "app"}, "0123456789abcdef", "create", "schemaVersion: 2\n"};
    // The comparison is on exact text, so reordering the keys fails the test. In the raw string
    // the \n is two characters, the escaped form that JSON uses for a newline.
    EXPECT_EQ(to_compact_text(to_json(entry)).value(),
              R"({"local":{"rootId":"w","folder":"app"},"projectIdentity":"0123456789abcdef","action":"create",)"
              R"("contents":"schemaVersion: 2\n"})");
}

TEST_F(ProjectGroups, RequestsDecodeStrictly) {
    auto decode = [](const std::string& text) { return decode_text<ProjectGroupBatchMutation>(text, read_project_group_batch_mutation); };
    // Members may also come as arrays, with values assigned by position: local reference,
    // fingerprint, project identity, group. An order of 65535 decodes because it fits 16 bits; the
    // limit of 9999 is applied later, by the plan.
    auto ok = decode(R"({"projects":[[{"rootId":"w","folder":"a"},null,"ab",["app","App","component","UI",65535]]]})");
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(ok->projects[0].group.order, 65535);
    EXPECT_EQ(ok->projects[0].expected_project_identity, std::optional<std::string>("ab"));
    // Column 62 is the last character of the null, so the error points at the offending value.
    EXPECT_EQ(error_of(decode(R"({"projects":[{"local":{"rootId":"w","folder":"a"},"group":null}]})")),
              "invalid type: null, expected struct ProjectConfigGroup at line 1 column 62");
    EXPECT_EQ(error_of(decode(R"({"projects":[{"local":{"rootId":"w","folder":"a"},"group":{"id":"a","label":"A","role":"parent","order":65536}}]})")),
              "invalid value: integer `65536`, expected u16 at line 1 column 110");
    // Column 71 is the brace that closes the member: only there is it certain that the field is
    // missing.
    EXPECT_EQ(error_of(decode(R"({"projects":[{"group":{"id":"a","label":"A","role":"parent","order":1}}]})")),
              "missing field `local` at line 1 column 71");
}

TEST_F(ProjectGroups, CommitWritesEveryMemberAndRemovesTheDisplacedFiles) {
    auto parent = member("p", asked("parent"), "schemaVersion: 2\n# p\n");
    auto a = member("a", asked("component", "A", 1));
    // The preview is taken first, so the commit can be held to writing exactly the contents that
    // were shown. Entries follow the order of the members.
    auto preview = plan({parent, a}, false);
    ASSERT_TRUE(preview);
    auto committed = commit_project_group_update({root()}, {parent, a});
    ASSERT_TRUE(committed) << committed.error().message;
    EXPECT_EQ(read_file(root() / "p" / ".vantorel.yaml"), (*preview)[0].contents);
    EXPECT_EQ(read_file(root() / "a" / ".vantorel.yaml"), (*preview)[1].contents);
    // Neither a staged file nor a displaced original may stay behind after a successful commit.
    EXPECT_EQ(count_temp_files(root() / "p"), 0);
    EXPECT_EQ(count_temp_files(root() / "a"), 0);
}

TEST_F(ProjectGroups, CommitRollsBackWithEveryFailureListedLaterWrittenFirst) {
    // The mix matters: m1 replaces an existing file, m2 creates one, m3 is where the commit fails,
    // and m4 and m5 come after the failure, one with a file and one without.
    std::vector<ResolvedGroupMember> members = {member("m1", asked("parent"), "schemaVersion: 2\n# one\n"),
                                                member("m2", asked("component", "Two", 2)),
                                                member("m3", asked("component", "Three", 3), "schemaVersion: 2\n"),
                                                member("m4", asked("component", "Four", 4), "schemaVersion: 2\n# four\n"),
                                                member("m5", asked("component", "Five", 5))};
    const fs::path m1 = root() / "m1", m2 = root() / "m2", m3 = root() / "m3";
    const std::uint64_t m4_inode = inode_of(root() / "m4" / ".vantorel.yaml");
    // Before the third write another program edits the third file and both files already written.
    GroupCommitSeams seams;
    // The index counts members from zero, so 2 is m3. By then m1 and m2 have been written, which
    // gives the rollback two files that are no longer what the commit left there.
    seams.before_write = [&](std::size_t index) {
        if (index != 2) return;
        replace_file_by_rename(m3 / ".vantorel.yaml", "schemaVersion: 2\n# theirs\n");
        replace_file_by_rename(m1 / ".vantorel.yaml", "schemaVersion: 2\n# edited one\n");
        replace_file_by_rename(m2 / ".vantorel.yaml", "schemaVersion: 2\n# edited two\n");
    };
    auto committed = commit_project_group_update({root()}, members, &seams);
    // The backup's name is not known in advance, so it is looked up after the commit. Finding
    // exactly one also shows that the original of m1 was kept.
    const auto m1_backup = temp_file_paths(m1);
    ASSERT_EQ(m1_backup.size(), 1u);
    const std::string changed = " changed while Vantorel was preparing the project configuration update";
    // The cause comes first, then the rollback failures in reverse order of writing: m2 before m1.
    // Only m1 names a remaining original, because m2 had no file before the commit.
    EXPECT_EQ(error_of(committed), m3.string() + "/.vantorel.yaml" + changed +
                                       " Vantorel could not safely roll back every earlier change: " + m2.string() +
                                       "/.vantorel.yaml" + changed + " " + m1.string() + "/.vantorel.yaml" + changed +
                                       " The exact original remains at " + m1_backup[0].string() + ".");
    // Every version stays on disk: the edits in place, the original of m1 beside it.
    EXPECT_EQ(read_file(m1 / ".vantorel.yaml"), "schemaVersion: 2\n# edited one\n");
    EXPECT_EQ(read_file(m1_backup[0]), "schemaVersion: 2\n# one\n");
    EXPECT_EQ(read_file(m3 / ".vantorel.yaml"), "schemaVersion: 2\n# theirs\n");
    // Members after the failing one are never touched.
    EXPECT_EQ(inode_of(root() / "m4" / ".vantorel.yaml"), m4_inode);
    EXPECT_FALSE(fs::exists(root() / "m5" / ".vantorel.yaml"));
}

// Runs three commits over the same two folders, with a different interference each time. Later
// ones rely on the state the earlier ones left, so their order matters.
TEST_F(ProjectGroups, CommitRollsBackWhenTheFirstCaptureOrADisplacedFileChanges) {
    std::vector<ResolvedGroupMember> members = {member("m1", asked("parent"), "schemaVersion: 2\n# one\n"),
                                                member("m2", asked("component", "Two", 2), "schemaVersion: 2\n")};
    const fs::path m1 = root() / "m1";
    GroupCommitSeams first;
    first.before_write = [&](std::size_t index) {
        // The file of m1 changes just before it would be written. Nothing has been written yet,
        // but the message still ends with the sentence about rolled back changes.
        if (index == 0) replace_file_by_rename(m1 / ".vantorel.yaml", "schemaVersion: 2\n# late\n");
    };
    auto committed = commit_project_group_update({root()}, members, &first);
    EXPECT_EQ(error_of(committed), m1.string() +
                                       "/.vantorel.yaml changed while Vantorel was preparing the project configuration "
                                       "update All earlier project configuration changes were rolled back.");
    EXPECT_EQ(read_file(root() / "m2" / ".vantorel.yaml"), "schemaVersion: 2\n");
    EXPECT_EQ(count_temp_files(m1), 0);
    // The first attempt left new bytes in m1, so the recorded fingerprints are stale; without a
    // refresh the next commit would fail in planning and never reach the hook.
    for (auto& m : members) refresh(m);
    // Taken after the refresh: this inode belongs to the file that the next commit displaces and
    // must bring back.
    const std::uint64_t m1_inode = inode_of(m1 / ".vantorel.yaml");

    // The displaced former file of m1 is edited in place after the writes: everything rolls back.
    GroupCommitSeams displaced;
    // At index 1 the new file of m1 is in place and its former file waits under a temporary name.
    // Editing that file in place changes its bytes but keeps its inode.
    displaced.before_write = [&](std::size_t index) {
        if (index != 1) return;
        auto backups = temp_file_paths(m1);
        ASSERT_EQ(backups.size(), 1u);
        write_file(backups[0], "schemaVersion: 2\n# edited backup\n");
    };
    committed = commit_project_group_update({root()}, members, &displaced);
    ASSERT_FALSE(committed);
    // Only the start and the end are compared, because the temporary file's name stands between
    // them and is not known in advance.
    EXPECT_TRUE(committed.error().message.starts_with("The displaced project configuration changed before commit at " +
                                                      m1.string() + "/.tmp"))
        << committed.error().message;
    EXPECT_TRUE(committed.error().message.ends_with(
        "; Vantorel will restore the current version instead of deleting it All earlier project configuration changes "
        "were rolled back."))
        << committed.error().message;
    // The edited version comes back, not the bytes saved before the commit, so the other program's
    // change survives. The unchanged inode shows that the file itself was moved back and not
    // copied.
    EXPECT_EQ(read_file(m1 / ".vantorel.yaml"), "schemaVersion: 2\n# edited backup\n");
    EXPECT_EQ(inode_of(m1 / ".vantorel.yaml"), m1_inode);
    EXPECT_EQ(read_file(root() / "m2" / ".vantorel.yaml"), "schemaVersion: 2\n");
    EXPECT_EQ(count_temp_files(m1), 0);
    EXPECT_EQ(count_temp_files(root() / "m2"), 0);

    // The displaced former file of m1 is deleted by another program: the save stops, m2 gets its
    // file back, and m1 keeps the generated file because nothing is left to restore.
    for (auto& m : members) refresh(m);
    GroupCommitSeams deleted;
    // The same moment as before, but now the former file of m1 is removed, so the rollback has
    // nothing to exchange the generated file with.
    deleted.before_write = [&](std::size_t index) {
        if (index != 1) return;
        auto backups = temp_file_paths(m1);
        ASSERT_EQ(backups.size(), 1u);
        fs::remove(backups[0]);
    };
    committed = commit_project_group_update({root()}, members, &deleted);
    ASSERT_FALSE(committed);
    const std::string& message = committed.error().message;
    EXPECT_TRUE(message.starts_with("The displaced project configuration disappeared before commit at " + m1.string() +
                                    "/.tmp"))
        << message;
    // The failed exchange is reported as part of the rollback, after the original cause, so both
    // problems can be read from one message.
    EXPECT_NE(message.find(" Vantorel could not safely roll back every earlier change: Could not atomically exchange "
                           "the project configuration: No such file or directory (os error 2)."),
              std::string::npos)
        << message;
    EXPECT_EQ(read_file(root() / "m2" / ".vantorel.yaml"), "schemaVersion: 2\n");
    EXPECT_EQ(count_temp_files(root() / "m2"), 0);
}

// An inode alone cannot identify a folder over time. The test needs a folder that was deleted and
// created again with the same inode, because only then does a differing identity show that
// something else is taken into account.
TEST_F(ProjectGroups, IdentityTellsAReCreatedFolderFromTheOldOne) {
    // ext4 often hands a deleted folder's inode to the next folder made beside it; the birth time
    // still differs. Try a few times to get the same inode back.
    const fs::path folder = root() / "again";
    fs::create_directory(folder);
    const std::uint64_t first_inode = inode_of(folder);
    auto first = project_identity_of(folder, *check_project_directory_identity(folder));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 16u);
    bool reused = false;
    // Removing before creating frees the inode for reuse. The loop stops at the first hit and
    // gives up after 200 rounds.
    for (int attempt = 0; attempt < 200 && !reused; ++attempt) {
        fs::remove(folder);
        fs::create_directory(folder);
        reused = inode_of(folder) == first_inode;
    }
    // Without a reused inode the identities would differ anyway and the comparison would prove
    // nothing, so the test is skipped rather than passed.
    if (!reused) GTEST_SKIP() << "skipped: the file system did not reuse the inode";
    auto second = project_identity_of(folder, *check_project_directory_identity(folder));
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    // A stale identity record no longer describes the folder.
    EXPECT_EQ(error_of(project_identity_of(folder, FileIdentity{1, 2})), "The local project folder changed or is unavailable");
}

}  // namespace
}  // namespace vantorel
