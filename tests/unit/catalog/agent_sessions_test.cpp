/*
 * Tests the registry of coding-agent sessions at two levels. The first group calls functions
 * directly on a ProjectCatalog value: adding may evict old sessions, and the returned
 * NewAgentSession carries the evicted records so that removing the unused session can put them
 * back. The second group runs the same steps through an AppState in a temporary directory, where
 * each change must also reach the catalog file. Whole catalogs are compared before and after, so
 * list order counts as well as content.
 */
#include "catalog/agent_sessions.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/catalog_transactions.hpp"
#include "app/state.hpp"
#include "support/local_project.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

constexpr const char* invalid_session =
    "The project catalog contains an invalid coding-agent session";

// Zero padding keeps the text at 36 characters plus the terminator, and makes the text order of
// ids follow the order of n, which the tie-break test relies on.
std::string uuid(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
    return text;
}

using testing::local;

AgentSessionRecord session(unsigned n, LocalProjectRequest where, std::string agent,
                           std::uint64_t created, std::uint64_t opened) {
    return AgentSessionRecord{uuid(n),          std::move(where),
                              std::move(agent), "Session " + std::to_string(n),
                              created,          opened};
}

// Twenty "claude" sessions of w:App, opened at scattered times (n = 7 is the oldest), beside a
// "copilot" session of the same project and a "claude" session of another project.
ProjectCatalog crowded_project() {
    ProjectCatalog catalog;
    for (unsigned n = 0; n < 20; ++n) {
        // Since 37 and 20 share no factor, the remainders differ for all twenty n: 0 gives 1000, 1
        // gives 1017, 2 gives 1014. Session 7 is set to 100, so there is one clear oldest and no
        // tie.
        std::uint64_t opened = n == 7 ? 100 : 1000 + (n * 37) % 20;
        catalog.agent_sessions.push_back(session(n, local("App"), "claude", 50, opened));
    }
    // These two were opened at 10, earlier than session 7. An eviction that ignored the project or
    // the agent would pick one of them instead.
    catalog.agent_sessions.push_back(session(100, local("App"), "copilot", 10, 10));
    catalog.agent_sessions.push_back(session(101, local("Other"), "claude", 10, 10));
    // Tests compare whole catalogs for equality, so the fixture must start in list order for a
    // restored catalog to match it.
    sort_agent_sessions(catalog.agent_sessions);
    return catalog;
}

std::size_t count_for(const ProjectCatalog& catalog, const LocalProjectRequest& where,
                      std::string_view agent) {
    std::size_t count = 0;
    for (const auto& s : catalog.agent_sessions) {
        // The comparison adds 0 or 1 to the count.
        count += s.local == where && s.agent == agent;
    }
    return count;
}

TEST(AgentSessions, ATwentyFirstSessionEvictsTheLeastRecentlyOpenedOfItsProjectAndAgent) {
    ProjectCatalog catalog = crowded_project();
    ProjectCatalog before = catalog;
    auto created =
        add_agent_session(catalog, local("App"), "claude", uuid(500), "Fix the build", 5000);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->evicted.size(), 1u);
    // The evicted entry must be the complete record, not just its id, because a failed launch
    // restores the session from it.
    EXPECT_EQ(created->evicted[0], session(7, local("App"), "claude", 50, 100));
    EXPECT_EQ(created->record,
              (AgentSessionRecord{uuid(500), local("App"), "claude", "Fix the build", 5000, 5000}));
    EXPECT_EQ(count_for(catalog, local("App"), "claude"), 20u);
    EXPECT_TRUE(find_agent_session(catalog, local("App"), "copilot", uuid(100)));
    EXPECT_TRUE(find_agent_session(catalog, local("Other"), "claude", uuid(101)));
    EXPECT_FALSE(find_agent_session(catalog, local("App"), "claude", uuid(7)));
    EXPECT_EQ(catalog.agent_sessions.front().id, uuid(500));
    // One session went and one came, so the total stays at 22.
    EXPECT_EQ(catalog.agent_sessions.size(), before.agent_sessions.size());
    EXPECT_TRUE(validate_project_catalog(catalog))
        << validate_project_catalog(catalog).error().message;
}

TEST(AgentSessions, AFullCatalogEvictsItsOldestSessionAndTheEarlierCreatedOnATie) {
    ProjectCatalog catalog;
    for (unsigned n = 0; n < max_catalog_agent_sessions; ++n) {
        // Ten sessions per project, so the per-project room is never the reason.
        catalog.agent_sessions.push_back(
            session(n, local("P" + std::to_string(n / 10)), "claude", 20, 1000 + n));
    }
    // Before sorting, index and n agree, and 1234 / 10 and 1500 / 10 give P123 and P150, so each
    // replacement stays in its own project. Both were opened at 5, earlier than all others;
    // creation at 20 against 30 makes 1500 the one to go.
    catalog.agent_sessions[1234] = session(1234, local("P123"), "claude", 30, 5);
    catalog.agent_sessions[1500] = session(1500, local("P150"), "claude", 20, 5);
    sort_agent_sessions(catalog.agent_sessions);
    ProjectCatalog before = catalog;

    // P0 holds only ten sessions, so the eviction can come only from the limit on the whole
    // catalog, and it reaches into a different project.
    auto created = add_agent_session(catalog, local("P0"), "claude", uuid(9000), "New", 9000);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_EQ(created->evicted.size(), 1u);
    EXPECT_EQ(created->evicted[0].id, uuid(1500));
    EXPECT_EQ(catalog.agent_sessions.size(), max_catalog_agent_sessions);
    EXPECT_TRUE(find_agent_session(catalog, local("P123"), "claude", uuid(1234)));

    // A launch that fails brings the catalog back exactly, order included.
    ASSERT_TRUE(remove_unused_agent_session(catalog, *created));
    EXPECT_EQ(catalog, before);
}

TEST(AgentSessions, DiscardingAfterAFailedLaunchRestoresTheEvictedSessionsExactly) {
    ProjectCatalog catalog = crowded_project();
    ProjectCatalog before = catalog;
    auto created = add_agent_session(catalog, local("App"), "claude", uuid(500), "Try", 5000);
    ASSERT_TRUE(created);
    ASSERT_TRUE(remove_unused_agent_session(catalog, *created));
    EXPECT_EQ(catalog, before);

    // Once gone, a second discard fails and brings nothing back.
    ProjectCatalog evicted_again = catalog;
    // The successful discard had already brought session 7 back. Taking it out of this copy makes
    // it visible if the failing call restores anything.
    std::erase_if(evicted_again.agent_sessions, [](const auto& s) { return s.id == uuid(7); });
    auto again = remove_unused_agent_session(evicted_again, *created);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message,
              "The unused coding-agent session record is no longer available");
    EXPECT_FALSE(find_agent_session(evicted_again, local("App"), "claude", uuid(7)));
}

TEST(AgentSessions, RestoringSkipsAnEvictedIdThatIsBackAlready) {
    ProjectCatalog catalog = crowded_project();
    auto created = add_agent_session(catalog, local("App"), "claude", uuid(500), "Try", 5000);
    ASSERT_TRUE(created);
    AgentSessionRecord returned = created->evicted[0];
    // The new name tells the returned record apart from the evicted copy held in created, so the
    // lookup below shows which of the two survived.
    returned.name = "Came back";
    catalog.agent_sessions.push_back(returned);
    ASSERT_TRUE(remove_unused_agent_session(catalog, *created));
    auto found = find_agent_session(catalog, local("App"), "claude", uuid(7));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, "Came back");
    // Nineteen remaining sessions, the new one and the returned one make 21; removing the new one
    // leaves 20. A count of 21 would mean that session 7 had been restored a second time.
    EXPECT_EQ(count_for(catalog, local("App"), "claude"), 20u);
}

TEST(AgentSessions, RefusedCreationsChangeNothing) {
    std::string cyrillic;
    // Each letter takes two bytes, so the name has 120 characters in 240 bytes. Its acceptance,
    // beside the refusal of 121 ASCII letters, shows that the limit counts characters and not
    // bytes.
    for (int i = 0; i < 120; ++i) cyrillic += "\xd0\x96";  // U+0416
    // The table covers bad names, agents, ids and folders, an id that is already taken, and two
    // accepted edge cases: a name of exactly 120 characters and an id written in braces.
    struct Case {
        LocalProjectRequest where;
        std::string agent;
        std::string id;
        std::string name;
        const char* message;  // nullptr: accepted
    } cases[] = {
        {local("App"), "claude", uuid(900), " Leading", invalid_session},
        {local("App"), "claude", uuid(900), "Tab\tinside", invalid_session},
        {local("App"), "claude", uuid(900), std::string(121, 'x'), invalid_session},
        {local("App"), "claude", uuid(900), "   ", invalid_session},
        {local("App"), "Claude", uuid(900), "Name", invalid_session},
        {local("App"), "claude", "not-a-uuid", "Name", invalid_session},
        {local("a/b"), "claude", uuid(900), "Name",
         "The project catalog contains an invalid local project reference"},
        {local("App"), "copilot", uuid(100), "Name",
         "The generated coding-agent session ID already exists"},
        {local("App"), "claude", uuid(900), std::string(120, 'x'), nullptr},
        {local("App"), "copilot", "{" + uuid(901) + "}", cyrillic, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent + " " + c.id + " [" + c.name + "]");
        // Every case starts from a fresh catalog in which the claude sessions of App are already
        // at their limit. A refusal that came after the eviction step would show up as a
        // difference from before.
        ProjectCatalog catalog = crowded_project();
        ProjectCatalog before = catalog;
        auto created = add_agent_session(catalog, c.where, c.agent, c.id, c.name, 5000);
        if (c.message) {
            ASSERT_FALSE(created);
            EXPECT_EQ(created.error().message, c.message);
            EXPECT_EQ(catalog, before);
        } else {
            ASSERT_TRUE(created) << created.error().message;
            EXPECT_EQ(created->record.name, c.name);
        }
    }
}

TEST(AgentSessions, ListOrderBreaksTiesByCreationThenById) {
    ProjectCatalog catalog;
    // Session 4 leads because it was opened last. The others tie at 50, so 2 comes next with the
    // later creation time, and 1 precedes 3 by id.
    catalog.agent_sessions = {
        session(3, local("A"), "claude", 10, 50), session(2, local("A"), "claude", 20, 50),
        session(1, local("A"), "claude", 10, 50), session(4, local("A"), "claude", 10, 60)};
    sort_agent_sessions(catalog.agent_sessions);
    std::vector<std::string> ids;
    for (const auto& s : catalog.agent_sessions) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{uuid(4), uuid(2), uuid(1), uuid(3)}));

    // With both times equal only the id decides, and an id that is a prefix of another must sort
    // first.
    std::vector<AgentSessionRecord> prefixed = {session(1, local("A"), "claude", 1, 1),
                                                session(1, local("A"), "claude", 1, 1)};
    prefixed[0].id = "abcd";
    prefixed[1].id = "abc";
    sort_agent_sessions(prefixed);
    EXPECT_EQ(prefixed[0].id, "abc");
}

TEST(AgentSessions, TouchingMovesASessionToTheHeadAndMatchesExactly) {
    ProjectCatalog catalog = crowded_project();
    // Session 7 is the least recently opened of its group, so reaching the front proves that the
    // list is reordered and not merely updated in place.
    auto touched = touch_agent_session(catalog, local("App"), "claude", uuid(7), 9999);
    ASSERT_TRUE(touched);
    EXPECT_EQ(touched->last_opened_at, 9999u);
    EXPECT_EQ(catalog.agent_sessions.front(), *touched);

    // Each pair differs from the stored session in one respect: the case of the folder, the agent,
    // or the second argument of local. A lookup that ignored any of these would find session 7.
    for (auto [where, agent] :
         {std::pair{local("app"), "claude"}, std::pair{local("App"), "copilot"},
          std::pair{local("App", "W"), "claude"}}) {
        EXPECT_FALSE(find_agent_session(catalog, where, agent, uuid(7)));
        ProjectCatalog before = catalog;
        auto missing = touch_agent_session(catalog, where, agent, uuid(7), 10000);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().message,
                  "The selected coding-agent session is no longer available");
        EXPECT_EQ(catalog, before);
    }

    // A folder spelled in another case is another project: its first session evicts nothing.
    auto other = add_agent_session(catalog, local("APP"), "claude", uuid(600), "Other", 10000);
    ASSERT_TRUE(other);
    EXPECT_TRUE(other->evicted.empty());
}

// Gives each test its own state over a new directory. Members are destroyed in reverse order, so
// the state pointer is released before dir.
class AgentSessionTransactions : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = AppState::create_in(dir / "data");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use state
        // without checking it.
        ASSERT_TRUE(made) << made.error().message;
        state = *made;
    }
    // Puts a directory with a file in it where the catalog file was, so that a later save cannot
    // replace it. Call it after the steps that need a working save.
    void break_catalog_file() {
        std::filesystem::remove(state->catalog_path());
        std::filesystem::create_directory(state->catalog_path());
        testing::write_file(state->catalog_path() / "occupied", "x");
    }
    testing::TempDir dir;
    std::shared_ptr<AppState> state;
};

TEST_F(AgentSessionTransactions, CreateOpenAndDiscardAreSavedAndRecorded) {
    NewAgentSession created;
    auto after_create =
        create_agent_session(*state, created, local("App"), "claude", uuid(1), "First");
    ASSERT_TRUE(after_create) << after_create.error().message;
    EXPECT_EQ(created.record.id, uuid(1));
    EXPECT_EQ(after_create->agent_sessions, std::vector{created.record});
    // Creating a session writes no activity entry; the entry appears when the session is opened.
    EXPECT_TRUE(after_create->activity.empty());

    AgentLaunchAction action{AgentLaunchAction::Kind::new_session, uuid(1), "First"};
    // The lower-case "claude" is the key that selects the session, while "Claude" and "Kitty" are
    // the display names that appear in the activity message.
    auto opened = open_agent_session(*state, action, local("App"), "claude", "Claude", "Kitty");
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->activity.size(), 1u);
    EXPECT_EQ(opened->activity[0].action, "open-agent");
    EXPECT_EQ(opened->activity[0].target, "w:App");
    EXPECT_EQ(opened->activity[0].outcome, "success");
    EXPECT_EQ(opened->activity[0].message, "Opened new Claude session First in Kitty");

    // The picker names no particular session, so an empty id is accepted and the message leaves
    // out a session name.
    AgentLaunchAction picker{AgentLaunchAction::Kind::session_picker, "", ""};
    auto picked = open_agent_session(*state, picker, local("App"), "claude", "Claude", "Kitty");
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->activity[0].message, "Opened the Claude session picker in Kitty");

    // No session with this id was ever created, so opening it must fail even though the project
    // has another session.
    AgentLaunchAction gone{AgentLaunchAction::Kind::resumed_session, uuid(2), "Gone"};
    auto refused = open_agent_session(*state, gone, local("App"), "claude", "Claude", "Kitty");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The selected coding-agent session is no longer available");

    auto discarded = discard_unused_agent_session(*state, created);
    ASSERT_TRUE(discarded) << discarded.error().message;
    EXPECT_TRUE(discarded->agent_sessions.empty());
    // Decoding the file again shows that the returned catalog and the stored one agree, activity
    // entries included.
    auto stored = decode_project_catalog_json(testing::read_file(state->catalog_path()));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, *discarded);
}

TEST_F(AgentSessionTransactions, AFailedSaveLeavesTheSharedCatalogAsItWas) {
    NewAgentSession created;
    ASSERT_TRUE(create_agent_session(*state, created, local("App"), "claude", uuid(1), "First"));
    // This copies the catalog itself, not the pointer to it, so the comparisons below have a fixed
    // value to check against.
    ProjectCatalog before = *state->catalog_snapshot();
    break_catalog_file();

    NewAgentSession second;
    // The session itself is acceptable, so the refusal comes from the save. The shared catalog
    // must not show a session that never reached the file.
    auto refused = create_agent_session(*state, second, local("App"), "claude", uuid(2), "Second");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().message.starts_with("Could not replace project catalog atomically: "))
        << refused.error().message;
    EXPECT_EQ(*state->catalog_snapshot(), before);

    AgentLaunchAction action{AgentLaunchAction::Kind::new_session, uuid(1), "First"};
    EXPECT_FALSE(open_agent_session(*state, action, local("App"), "claude", "Claude", "Kitty"));
    EXPECT_EQ(*state->catalog_snapshot(), before);

    // The rollback needs a save too and fails in the same way. The answer then joins the launch
    // message and the save error, so neither reason is lost, and the session stays registered.
    std::string message =
        state->restore_agent_sessions_after_failed_launch("Kitty did not start", created);
    EXPECT_TRUE(
        message.starts_with("Kitty did not start. Vantorel also could not restore the "
                            "session registry: Could not replace project catalog "
                            "atomically: "))
        << message;
    EXPECT_EQ(*state->catalog_snapshot(), before);
}

TEST_F(AgentSessionTransactions, RestoringAfterAFailedLaunchAnswersTheLaunchMessage) {
    NewAgentSession created;
    ASSERT_TRUE(create_agent_session(*state, created, local("App"), "claude", uuid(1), "First"));
    EXPECT_EQ(state->restore_agent_sessions_after_failed_launch("Kitty did not start", created),
              "Kitty did not start");
    EXPECT_TRUE(state->catalog_snapshot()->agent_sessions.empty());
    // The first call already removed the record, so the second has nothing to discard and adds
    // that error to the launch message.
    EXPECT_EQ(state->restore_agent_sessions_after_failed_launch("Kitty did not start", created),
              "Kitty did not start. Vantorel also could not restore the session registry: The "
              "unused coding-agent session record is no longer available");
}

TEST_F(AgentSessionTransactions, ProtectionLookupsAnswerCopiesOfTheMatchingRecord) {
    // One record names both a local folder and a repository, so either key must lead to it.
    ProjectProtectionMutation protect{local("App"), RepoRequest{"octo", "tool"}, true,
                                      std::string("release branch")};
    ASSERT_TRUE(apply_project_protection_mutation(*state, protect));
    auto by_local = state->protection_for_local(local("App"));
    ASSERT_TRUE(by_local);
    // The answer has two layers: the outer one says whether the lookup worked, the inner one
    // whether a record matched.
    ASSERT_TRUE(*by_local);
    EXPECT_EQ((*by_local)->reason, "release branch");
    auto by_repo = state->protection_for_repository("octo", "tool");
    ASSERT_TRUE(by_repo && *by_repo);
    EXPECT_EQ(**by_repo, **by_local);
    auto none = state->protection_for_repository("octo", "other");
    // Finding no protection is not an error: the outer result succeeds and the inner value is
    // empty.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(*state->protection_for_local(local("Else")));
}

}  // namespace
}  // namespace vantorel
