/*
 * Exercises the catalog rules for links, protections and configuration overrides, first on a bare
 * ProjectCatalog in memory and then through an AppState that saves to a temporary directory. The
 * in-memory tests run several changes in sequence on one catalog, so each step depends on what the
 * earlier ones left there. They check both the stored records and the activity entry that a change
 * puts at the front of the log. The request tests cover how JSON becomes a mutation, and the
 * transaction tests check that memory and disk agree after a success and that a refused change
 * leaves the shared catalog as it was.
 */
#include "catalog/links.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/state.hpp"
#include "app/catalog_transactions.hpp"
#include "ipc/json_value.hpp"
#include "support/local_project.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::local;

// New entries go to the front of the log, so this reads the latest one. Call it only after
// something was recorded, since front() on an empty log is undefined, and read the result before
// the next change to the catalog.
const ActivityEntry& newest(const ProjectCatalog& catalog) { return catalog.activity.front(); }

TEST(ProjectLinks, LinksStoreTheOwnerInLowerCaseAndReplaceTheFoldersEarlierLink) {
    ProjectCatalog catalog;
    ASSERT_TRUE(set_link_record(catalog, "Octo", local("App"), std::string("tool")));
    ASSERT_EQ(catalog.links.size(), 1u);
    // Only the stored owner is lowered; the activity message further down keeps the caller's
    // "Octo".
    EXPECT_EQ(catalog.links[0].owner, "octo");
    EXPECT_EQ(catalog.links[0].repository, "tool");
    EXPECT_EQ(newest(catalog).action, "link");
    // The target is the root id, a colon and the folder; local() uses root "w" unless a second
    // argument names another.
    EXPECT_EQ(newest(catalog).target, "w:App");
    EXPECT_EQ(newest(catalog).outcome, "success");
    EXPECT_EQ(newest(catalog).message, "Linked to Octo/tool");

    // The same folder to another repository: the old link goes first.
    ASSERT_TRUE(set_link_record(catalog, "octo", local("App"), std::string("tool2")));
    ASSERT_EQ(catalog.links.size(), 1u);
    EXPECT_EQ(catalog.links[0].repository, "tool2");

    // Unlinking replaces the link and makes no conflict test.
    ASSERT_TRUE(set_link_record(catalog, "other", local("App"), std::nullopt));
    // The record stays with an empty repository, which is how a folder with matching switched off
    // differs from one that has no link at all. It also displaced the link made under "octo", so a
    // folder has one link whatever the owner.
    ASSERT_EQ(catalog.links.size(), 1u);
    EXPECT_EQ(catalog.links[0].repository, std::nullopt);
    EXPECT_EQ(newest(catalog).action, "unlink");
    EXPECT_EQ(newest(catalog).message, "Automatic matching disabled");

    // A folder that differs only in letter case is another folder with a link of its own, but the
    // repository is GitHub's, where case does not count.
    ASSERT_TRUE(set_link_record(catalog, "octo", local("app"), std::string("Tool2")));
    ASSERT_EQ(catalog.links.size(), 2u);
    EXPECT_EQ(catalog.links[0].local.folder, "App");
    EXPECT_EQ(catalog.links[1].local.folder, "app");
    EXPECT_TRUE(validate_project_catalog(catalog));
    // "APP" is a third folder, so nothing of its own is replaced, and "TOOL2" collides with the
    // "Tool2" held by "app". The message repeats the spelling of the request, not the stored one.
    auto taken = set_link_record(catalog, "octo", local("APP"), std::string("TOOL2"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "octo/TOOL2 is already linked to another local project");
    // The owner matches in any letter case but the folder must match exactly, so this call removes
    // nothing and the one for "app" below does.
    clear_project_link_record(catalog, "OCTO", local("APP"));
    EXPECT_EQ(catalog.links.size(), 2u);
    clear_project_link_record(catalog, "OCTO", local("app"));
    ASSERT_EQ(catalog.links.size(), 1u);
    EXPECT_EQ(catalog.links[0].local.folder, "App");
}

TEST(ProjectLinks, RefusesARepositoryLinkedElsewhereAndBadCoordinates) {
    ProjectCatalog catalog;
    ASSERT_TRUE(set_link_record(catalog, "octo", local("one"), std::string("tool")));
    // Owner and repository both differ in case from the stored link, so the conflict test has to
    // ignore case in both parts.
    auto taken = set_link_record(catalog, "OCTO", local("two"), std::string("Tool"));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "OCTO/Tool is already linked to another local project");

    struct Case {
        std::string owner;
        std::optional<std::string> repository;
    };
    // One fault per case: an owner of 40 characters where GitHub allows 39, a repository named
    // "..", an owner with a leading hyphen, and a space in the repository. The third has no
    // repository, which shows that the owner is checked when unlinking too.
    for (const Case& bad :
         {Case{std::string(40, 'a'), std::string("tool")}, Case{"octo", std::string("..")},
          Case{"-octo", std::nullopt}, Case{"octo", std::string("a b")}}) {
        // A fresh copy for each case lets the comparison below catch any partial change, an added
        // activity entry included.
        ProjectCatalog copy = catalog;
        auto refused = set_link_record(copy, bad.owner, local("three"), bad.repository);
        ASSERT_FALSE(refused) << bad.owner;
        EXPECT_EQ(refused.error().message, "Invalid GitHub repository coordinate");
        EXPECT_EQ(copy, catalog);
    }
}

TEST(ProjectLinks, ClearingRemovesOnlyTheOwnersLinkAndAlwaysRecords) {
    ProjectCatalog catalog;
    ASSERT_TRUE(set_link_record(catalog, "octo", local("app"), std::string("tool")));
    clear_project_link_record(catalog, "someone", local("app"));
    EXPECT_EQ(catalog.links.size(), 1u);
    EXPECT_EQ(newest(catalog).action, "automatic-matching");
    EXPECT_EQ(newest(catalog).message, "Automatic matching restored");
    // Another folder only in letter case: nothing of this one's goes.
    clear_project_link_record(catalog, "octo", local("APP"));
    EXPECT_EQ(catalog.links.size(), 1u);
    clear_project_link_record(catalog, "OCTO", local("app"));
    EXPECT_TRUE(catalog.links.empty());
    // One link and three clears make four entries, although only the last clear removed a link.
    EXPECT_EQ(catalog.activity.size(), 4u);
    // Root ids compare exactly.
    ASSERT_TRUE(set_link_record(catalog, "octo", local("app"), std::string("tool")));
    clear_project_link_record(catalog, "octo", local("app", "W"));
    EXPECT_EQ(catalog.links.size(), 1u);
}

TEST(ProjectProtections, ProtectReplaceAndRelease) {
    ProjectCatalog catalog;
    // A reason of spaces only is no reason.
    ASSERT_TRUE(set_protection_record(catalog, std::nullopt, RepoRequest{"Octo", "Tool"}, true,
                                      std::string("   ")));
    ASSERT_EQ(catalog.protections.size(), 1u);
    EXPECT_EQ(catalog.protections[0].local, std::nullopt);
    EXPECT_EQ(catalog.protections[0].reason, std::nullopt);
    EXPECT_EQ(newest(catalog).action, "protect");
    // With no local side the target is just the repository, in the caller's spelling.
    EXPECT_EQ(newest(catalog).target, "Octo/Tool");
    EXPECT_EQ(newest(catalog).message, "Destructive actions are blocked");

    // Protecting the same repository again keeps one protection with the new reason.
    ASSERT_TRUE(set_protection_record(catalog, local("app"), RepoRequest{"octo", "tool"}, true,
                                      std::string("  keep me ")));
    ASSERT_EQ(catalog.protections.size(), 1u);
    EXPECT_EQ(catalog.protections[0].reason, "keep me");
    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside them would otherwise split the macro's arguments.
    EXPECT_EQ(catalog.protections[0].github, (RepoRequest{"octo", "tool"}));
    // When both sides are given, the target joins them with " + ".
    EXPECT_EQ(newest(catalog).target, "w:app + octo/tool");
    // A protection that names both sides is found by either one: the folder by exact match, the
    // repository in any letter case.
    ASSERT_TRUE(find_local_protection(catalog, local("app")));
    ASSERT_TRUE(find_repository_protection(catalog, "OCTO", "TOOL"));
    EXPECT_FALSE(find_local_protection(catalog, local("app", "x")));
    // A folder that differs only in letter case is another folder: not protected, and releasing
    // it leaves this protection alone.
    EXPECT_FALSE(find_local_protection(catalog, local("APP")));
    ASSERT_TRUE(set_protection_record(catalog, local("App"), std::nullopt, false, std::nullopt));
    EXPECT_EQ(catalog.protections.size(), 1u);
    ASSERT_TRUE(set_protection_record(catalog, local("App"), std::nullopt, true, std::string("up")));
    ASSERT_EQ(catalog.protections.size(), 2u);
    EXPECT_EQ(find_local_protection(catalog, local("App"))->reason, "up");
    EXPECT_EQ(find_local_protection(catalog, local("app"))->reason, "keep me");
    EXPECT_TRUE(validate_project_catalog(catalog));
    // Removes the sibling's protection, so that only the one for "app" is left for the next step
    // to release.
    ASSERT_TRUE(set_protection_record(catalog, local("App"), std::nullopt, false, std::nullopt));

    // Releasing by the local side alone drops the protection that named both.
    ASSERT_TRUE(set_protection_record(catalog, local("app"), std::nullopt, false, std::nullopt));
    EXPECT_TRUE(catalog.protections.empty());
    EXPECT_EQ(newest(catalog).action, "unprotect");
    EXPECT_EQ(newest(catalog).target, "w:app");
    EXPECT_EQ(newest(catalog).message, "Destructive actions are allowed");
    // Releasing what is not protected still records.
    std::size_t entries = catalog.activity.size();
    ASSERT_TRUE(set_protection_record(catalog, local("none"), std::nullopt, false, std::nullopt));
    EXPECT_EQ(catalog.activity.size(), entries + 1);
}

TEST(ProjectProtections, ReasonLimitTargetsAndCoordinates) {
    ProjectCatalog catalog;
    // 500 scalar values of two bytes each, padded with white space, are accepted.
    std::string longest;
    // Each pass adds one "é", which takes two bytes in UTF-8. The result is 500 characters in 1000
    // bytes, so a limit that counted bytes would refuse it.
    for (int i = 0; i < 500; ++i) longest += "\xC3\xA9";
    ASSERT_TRUE(
        set_protection_record(catalog, local("app"), std::nullopt, true, " \t" + longest + "\n"));
    // The padding is trimmed before the length is measured; counted with it, the text would have
    // 503 characters.
    EXPECT_EQ(catalog.protections[0].reason, longest);
    // The 501st character is refused when releasing as well, so the reason is checked even where
    // no protection would be stored.
    for (bool protect : {true, false}) {
        ProjectCatalog copy = catalog;
        auto refused =
            set_protection_record(copy, local("app"), std::nullopt, protect, longest + "x");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message,
                  "Project protection reasons cannot exceed 500 characters");
        EXPECT_EQ(copy, catalog);
    }
    auto none = set_protection_record(catalog, std::nullopt, std::nullopt, true, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "Choose a local project or GitHub repository to protect");
    auto bad =
        set_protection_record(catalog, std::nullopt, RepoRequest{"octo", "."}, true, std::nullopt);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid GitHub repository coordinate");
}

TEST(ProjectProtections, BlockMessages) {
    // The reason is trimmed before it goes into the message, and one of blanks only gives the same
    // text as no reason.
    EXPECT_EQ(protection_block_message("local project", std::string("  release ")),
              "This local project is protected: release");
    EXPECT_EQ(protection_block_message("GitHub repository", std::string("  ")),
              "This GitHub repository is protected from destructive actions");
    EXPECT_EQ(protection_block_message("local project", std::nullopt),
              "This local project is protected from destructive actions");
}

TEST(ProjectConfigOverrides, SwitchOffAndOnRecordOnlyChanges) {
    ProjectCatalog catalog;
    // Enabled is the default, so switching on a project without an override stores nothing and
    // records nothing.
    ASSERT_TRUE(set_config_override(catalog, local("app"), true));
    EXPECT_TRUE(catalog.activity.empty());
    ASSERT_TRUE(set_config_override(catalog, local("app"), false));
    ASSERT_TRUE(set_config_override(catalog, local("app"), false));
    // The second identical call found the project already off, which leaves one override and one
    // activity entry.
    ASSERT_EQ(catalog.project_config_overrides.size(), 1u);
    ASSERT_EQ(catalog.activity.size(), 1u);
    EXPECT_EQ(newest(catalog).action, "config-disable");
    EXPECT_EQ(newest(catalog).message, "Disabled .vantorel.yaml defaults for this project");
    EXPECT_FALSE(project_config_enabled_for(catalog, local("app")));
    EXPECT_TRUE(project_config_enabled_for(catalog, local("app", "other")));

    // Overrides match their folder exactly: case-only siblings ("App" and "app", "Ä" and "ä")
    // are two folders, each with its own switch.
    EXPECT_FALSE(same_local_project(local("App"), local("app")));
    EXPECT_TRUE(project_config_enabled_for(catalog, local("App")));
    // The bytes C3 84 and C3 A4 are "Ä" and "ä" in UTF-8. The escapes end properly only because
    // "p" is not a hex digit; a folder name going on with a letter from a to f would be swallowed
    // by the escape.
    ASSERT_TRUE(set_config_override(catalog, local("\xC3\x84pp"), false));
    EXPECT_FALSE(project_config_enabled_for(catalog, local("\xC3\x84pp")));
    EXPECT_TRUE(project_config_enabled_for(catalog, local("\xC3\xA4pp")));
    EXPECT_FALSE(same_local_project(local("\xC3\x84pp"), local("\xC3\xA4pp")));
    ASSERT_TRUE(set_config_override(catalog, local("\xC3\xA4pp"), true));
    // The two are "app" and "Äpp"; switching on "äpp", which had no override, touched neither.
    EXPECT_EQ(catalog.project_config_overrides.size(), 2u);
    ASSERT_TRUE(set_config_override(catalog, local("\xC3\x84pp"), true));
    // Switching on deletes the override instead of storing an enabled one, so only "app" remains.
    EXPECT_EQ(catalog.project_config_overrides.size(), 1u);
    EXPECT_TRUE(project_config_enabled_for(catalog, local("\xC3\x84pp")));
    EXPECT_EQ(newest(catalog).action, "config-enable");
    EXPECT_EQ(newest(catalog).message, "Enabled .vantorel.yaml defaults for this project");

    auto invalid = set_config_override(catalog, local("a/b"), false);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().message,
              "The project catalog contains an invalid local project reference");
}

TEST(ProjectConfigOverrides, RefusesTheOneOverrideTooMany) {
    ProjectCatalog catalog;
    // Fills the list directly to exactly the limit, with folders "p0", "p1" and so on. The "p7"
    // check below needs a limit of at least eight.
    for (std::size_t i = 0; i < max_catalog_config_overrides; ++i) {
        catalog.project_config_overrides.push_back({local("p" + std::to_string(i)), false, 1});
    }
    auto refused = set_config_override(catalog, local("new"), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The project catalog contains too many project configuration overrides");
    // A project that is already off changes nothing, so the limit does not apply.
    EXPECT_TRUE(set_config_override(catalog, local("p7"), false));
    // Its case-only sibling is another folder, so it would be one more.
    EXPECT_FALSE(set_config_override(catalog, local("P7"), false));
}

TEST(CatalogRequests, ReadObjectsAndFullArraysOnly) {
    // The parse result is dereferenced without a check, so each text passed in must be valid JSON;
    // the refusals tested here come from the reader, not the parser.
    auto read = [](const char* text) { return read_project_link_mutation(*parse_json_text(text)); };
    // An unknown key is ignored and a missing repository reads as none. The nested project may be
    // an array, root id first, whatever form the outer value has.
    auto object = read(R"({"owner":"o","local":["w","app"],"extra":1})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->repository, std::nullopt);
    EXPECT_EQ(object->local, local("app"));
    auto array = read(R"(["o",{"rootId":"w","folder":"app"},"r"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->repository, "r");
    // In array form even the optional repository needs its place, so two elements are too few,
    // whereas the object form may leave it out.
    auto short_array = read(R"(["o",["w","app"]])");
    ASSERT_FALSE(short_array);
    EXPECT_NE(short_array.error().message.find("struct ProjectLinkMutation with 3 elements"),
              std::string::npos)
        << short_array.error().message;
    // The owner is required, and naming it twice is an error instead of the last one winning.
    EXPECT_FALSE(read(R"({"local":["w","app"]})"));
    EXPECT_FALSE(read(R"({"owner":"o","owner":"p","local":["w","app"]})"));

    // Only the flag is given here; the local project, the repository and the reason may be absent.
    auto protection = read_project_protection_mutation(*parse_json_text(R"({"isProtected":true})"));
    ASSERT_TRUE(protection);
    EXPECT_TRUE(protection->is_protected);
    EXPECT_FALSE(protection->local);
    auto short_protection =
        read_project_protection_mutation(*parse_json_text(R"([null,null,true])"));
    ASSERT_FALSE(short_protection);
    EXPECT_NE(
        short_protection.error().message.find("struct ProjectProtectionMutation with 4 elements"),
        std::string::npos);
    auto config = read_project_config_preference_mutation(*parse_json_text(R"([["w","a"]])"));
    ASSERT_FALSE(config);
    EXPECT_NE(config.error().message.find("struct ProjectConfigPreferenceMutation with 2 elements"),
              std::string::npos);
    // "enabled" must be a JSON boolean; a string is not converted.
    EXPECT_FALSE(read_project_config_preference_mutation(
        *parse_json_text(R"({"local":["w","a"],"enabled":"no"})")));
}

// Gives each test its own directory and a state created in it, so saved catalogs do not carry over
// from one test to another.
class CatalogTransactions : public ::testing::Test {
protected:
    void SetUp() override { state = *AppState::create_in(dir.path()); }

    // Declared before the state because members are destroyed in reverse order: the fixture lets
    // go of the state while the directory object still exists.
    testing::TempDir dir;
    std::shared_ptr<AppState> state;
};

TEST_F(CatalogTransactions, ASavedChangeBecomesTheSharedCatalogAndAFailedOneChangesNothing) {
    auto linked = apply_project_link_mutation(*state, {"octo", local("app"), std::string("tool")});
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(*state->catalog_snapshot(), *linked);
    // The file holds the new catalog too: a fresh state reads it back.
    EXPECT_EQ(*AppState::create_in(dir.path()).value()->catalog_snapshot(), *linked);

    // "TOOL" is the "tool" already linked to "app", so the request fails and the shared catalog
    // must still equal the one returned by the first call.
    auto conflict =
        apply_project_link_mutation(*state, {"octo", local("other"), std::string("TOOL")});
    ASSERT_FALSE(conflict);
    EXPECT_EQ(*state->catalog_snapshot(), *linked);

    // Folders that differ only in a letter's case, ASCII or not, are two folders with two links.
    ASSERT_TRUE(apply_project_link_mutation(*state, {"octo", local("\xC3\x84pp"), std::nullopt}));
    auto sibling =
        apply_project_link_mutation(*state, {"octo", local("\xC3\xA4pp"), std::nullopt});
    ASSERT_TRUE(sibling);
    // Both new records have no repository, so they cannot conflict with each other under the same
    // owner.
    EXPECT_EQ(sibling->links.size(), linked->links.size() + 2);
    EXPECT_EQ(*AppState::create_in(dir.path()).value()->catalog_snapshot(), *sibling);
}

TEST_F(CatalogTransactions, AFailedWriteKeepsTheSharedCatalog) {
    ASSERT_TRUE(apply_project_config_preference(*state, local("app"), false));
    ProjectCatalog before = *state->catalog_snapshot();
    auto primary = dir.path() / "catalog.json";
    std::filesystem::remove(primary);
    // A directory in the place of catalog.json makes the final write fail, and the file put inside
    // keeps it from being removed as an empty directory.
    std::filesystem::create_directory(primary);
    testing::write_file(primary / "keep", "x");
    auto failed = apply_project_config_preference(*state, local("app"), true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(*state->catalog_snapshot(), before);
    // The backup was written first and holds the refused state.
    auto backup =
        decode_project_catalog_json(testing::read_file(dir.path() / "catalog.backup.json"));
    ASSERT_TRUE(backup);
    // The refused change was to switch "app" on, which deletes its override; an empty list is
    // therefore the new state, not the old one.
    EXPECT_TRUE(backup->project_config_overrides.empty());
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);
}

TEST_F(CatalogTransactions, RepositoryDeletionCommandActivityAndClearingTheLink) {
    // Two links of one owner: "a" points to the repository about to be deleted, while "b" only has
    // matching switched off.
    ASSERT_TRUE(apply_project_link_mutation(*state, {"octo", local("a"), std::string("tool")}));
    ASSERT_TRUE(apply_project_link_mutation(*state, {"octo", local("b"), std::nullopt}));
    ASSERT_TRUE(apply_project_protection_mutation(
        *state, {std::nullopt, RepoRequest{"octo", "tool"}, true, std::nullopt}));
    auto deleted = record_repository_deletion(*state, {"OCTO", "Tool"}, "Deleted OCTO/Tool");
    ASSERT_TRUE(deleted);
    // Deletion drops the link to that repository, matched in any letter case, and keeps the link
    // of "b", which names none. The protection stays although its repository is gone.
    ASSERT_EQ(deleted->links.size(), 1u);
    EXPECT_EQ(deleted->links[0].local.folder, "b");
    EXPECT_EQ(deleted->protections.size(), 1u);
    EXPECT_EQ(deleted->activity[0].action, "delete-github");
    EXPECT_EQ(deleted->activity[0].target, "OCTO/Tool");
    EXPECT_EQ(deleted->activity[0].message, "Deleted OCTO/Tool");

    // The last argument carries its own leading space because it is joined straight onto "failed"
    // in the message.
    auto ran =
        record_project_command_activity(*state, "w:a", "failed", "build", " with exit code 2");
    ASSERT_TRUE(ran);
    EXPECT_EQ(ran->activity[0].action, "project-command");
    EXPECT_EQ(ran->activity[0].outcome, "failed");
    EXPECT_EQ(ran->activity[0].message, "Project command \"build\" failed with exit code 2");

    std::size_t entries = ran->activity.size();
    // The owner is checked before anything is recorded, so a bad one adds no activity entry,
    // unlike a clear that finds nothing to remove.
    auto bad = clear_project_link_checked(*state, {"-bad", local("b"), std::nullopt});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Invalid GitHub repository coordinate");
    EXPECT_EQ(state->catalog_snapshot()->activity.size(), entries);
    // The repository in the request plays no part in clearing: "x/y" is no valid name, yet the
    // link of "b" is found by owner and folder.
    auto cleared = clear_project_link_checked(*state, {"Octo", local("b"), std::string("x/y")});
    ASSERT_TRUE(cleared);
    EXPECT_TRUE(cleared->links.empty());
    EXPECT_EQ(cleared->activity[0].action, "automatic-matching");
}

TEST_F(CatalogTransactions, AnOperationThatThrowsLeavesTheLockUnavailable) {
    // The exception reaches the caller, and from then on this state refuses both changes and
    // snapshots with the lock error. The lambda spells out its return type because a body that
    // only throws would be deduced as void.
    EXPECT_ANY_THROW((void)state->run_catalog_transaction(
        [](ProjectCatalog&) -> Status { throw std::runtime_error("boom"); }));
    auto after = apply_project_config_preference(*state, local("app"), false);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "The project catalog lock is unavailable");
    EXPECT_EQ(state->catalog_snapshot().error().message, "The project catalog lock is unavailable");
}

}  // namespace
}  // namespace vantorel
