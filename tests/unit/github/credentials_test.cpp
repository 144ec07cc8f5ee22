/*
 * Checks GitHubCredentials, which keeps a token, its type and a separate deletion authorization as
 * three entries in a credential store. A caller takes a generation number by beginning a change
 * and hands it back when storing; a number overtaken by a newer change or a clear is refused
 * before the store is touched. Most tests use an in-memory store that logs its calls and fails
 * chosen ones, so they can pin the exact call order, the rollback and the message for each
 * failure. The closing suite runs the same operations over libsecret against a private bus and
 * keyring shared by its tests, and its last test stops that keyring.
 */
#include "github/credentials.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "support/memory_credentials.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::MemoryCredentialStore;
using Call = MemoryCredentialStore::Call;

// These account names are the keys of the three entries. They also appear at the end of the
// injected failure messages, so changing one means changing the expected texts below.
constexpr const char* token = "github-token";
constexpr const char* source = "github-token-source";
constexpr const char* deletion = "github-delete-token";

// GoogleTest builds a new fixture object for each test, so each starts with an empty store and
// generation 0. The store is declared before the credentials because members are initialised in
// declaration order and the second is built from the first.
class CredentialsTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    GitHubCredentials credentials{store};

    // Starts a change and returns its number: 1 on the first call in a test, 2 on the second.
    // Starting another change makes the earlier number stale.
    std::uint64_t begin() { return credentials.begin_github_credential_change().value(); }
};

TEST_F(CredentialsTest, GenerationStartsAtZeroAndSkipsZeroAfterTheLargestValue) {
    EXPECT_EQ(credentials.github_credential_generation().value(), 0u);
    EXPECT_EQ(begin(), 1u);
    EXPECT_EQ(credentials.github_credential_generation().value(), 1u);

    // The second constructor argument seeds the generation. Adding one to the largest 64-bit value
    // would wrap to 0, the number that stands for no change begun yet, so the result has to be 1.
    GitHubCredentials at_end(store, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(at_end.begin_github_credential_change().value(), 1u);
    EXPECT_TRUE(store->calls().empty()) << "the generation never touches the store";
}

TEST_F(CredentialsTest, EntryLayerMessagesNameTheEntryAndTheCause) {
    // When the whole store is unavailable the message names no entry. The three calls after it
    // fail on a single entry, and their messages are built from the action, the entry's readable
    // name and the store's own cause.
    store->set_unavailable(true);
    EXPECT_EQ(credentials.github_token_stored().error().message,
              "Could not access the system credential store: no Secret Service is running");
    store->set_unavailable(false);

    store->fail_call("read", token);
    EXPECT_EQ(credentials.load_github_token().error().message,
              "Could not read the GitHub token from the system credential store: injected read "
              "failure of github-token");
    store->fail_call("remove", deletion);
    EXPECT_EQ(credentials.remove_github_deletion_token().error().message,
              "Could not remove the GitHub deletion authorization from the system credential "
              "store: injected remove failure of github-delete-token");
    store->fail_call("write", deletion);
    // Generation 0 is accepted because no change has begun on this fixture. The call therefore
    // gets as far as the store write, which is the step that fails.
    EXPECT_EQ(credentials.store_github_deletion_token("t", 0).error().message,
              "Could not save the GitHub deletion authorization in the system credential store: "
              "injected write failure of github-delete-token");
}

TEST_F(CredentialsTest, StoredStateAnswersTheQueries) {
    // Each row gives the stored entries and the expected answers to the deletion queries. The
    // expected results hold either a value or an error, so one field covers both outcomes.
    struct Case {
        const char* name;
        std::map<std::string, std::string> entries;
        Result<bool> held;
        Result<GitHubDeletionCredential> deletion_credential;
    };
    const std::string invalid = "The stored GitHub credential type is invalid";
    const std::string no_token = "No GitHub access token is configured";
    const std::string separate =
        "Repository deletion requires a separate GitHub authorization. Approve deletion access "
        "and try again.";
    // The type entry decides which token may delete. With no type, or with "pat", the main token
    // serves and the credential is flagged as primary; with "oauth" a separate deletion token is
    // needed. The type must match exactly: "PAT" and "oauth " with a trailing blank are errors,
    // not treated as missing. A deletion token without a main token counts as held, yet loading
    // the credential still fails for want of the main one.
    const std::vector<Case> cases = {
        {"nothing", {}, false, fail(no_token)},
        {"token without type", {{token, "p1"}}, true, GitHubDeletionCredential{"p1", true}},
        {"pat", {{token, "p1"}, {source, "pat"}}, true, GitHubDeletionCredential{"p1", true}},
        {"oauth", {{token, "o1"}, {source, "oauth"}}, false, fail(separate)},
        {"oauth with deletion", {{token, "o1"}, {source, "oauth"}, {deletion, "d1"}}, true,
         GitHubDeletionCredential{"d1", false}},
        {"deletion without primary", {{deletion, "d1"}}, true, fail(no_token)},
        {"type in capitals", {{token, "p1"}, {source, "PAT"}}, fail(invalid), fail(invalid)},
        {"type with a blank", {{token, "p1"}, {source, "oauth "}}, fail(invalid), fail(invalid)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto case_store = std::make_shared<MemoryCredentialStore>();
        for (const auto& [account, text] : c.entries) case_store->put(account, text);
        GitHubCredentials subject(case_store);

        // The expected answer depends on the token entry alone, so the rows with an invalid type
        // still load their token.
        const bool has_token = c.entries.count(token) > 0;
        EXPECT_EQ(subject.github_token_stored().value(), has_token);
        auto loaded = subject.load_github_token();
        if (has_token) {
            EXPECT_EQ(loaded.value(), c.entries.at(token));
        } else {
            EXPECT_EQ(loaded.error().message, no_token);
        }
        auto held = subject.github_deletion_authorization_held();
        // Both sides must agree on success or failure before either is dereferenced. A failed
        // ASSERT leaves the whole test, so the remaining rows do not run.
        ASSERT_EQ(held.has_value(), c.held.has_value());
        if (held) {
            EXPECT_EQ(*held, *c.held);
        } else {
            EXPECT_EQ(held.error().message, c.held.error().message);
        }
        auto credential = subject.load_github_deletion_credential();
        ASSERT_EQ(credential.has_value(), c.deletion_credential.has_value());
        if (credential) {
            EXPECT_EQ(credential->token, c.deletion_credential->token);
            EXPECT_EQ(credential->primary_token, c.deletion_credential->primary_token);
        } else {
            EXPECT_EQ(credential.error().message, c.deletion_credential.error().message);
        }
        EXPECT_EQ(case_store->entries(), c.entries) << "queries change nothing";
    }
}

TEST_F(CredentialsTest, StoreWritesTokenAndTypeAndEndsTheDeletionAuthorization) {
    // Entries seeded with put do not show up in the call log, which is why the expected list below
    // starts with the reads.
    store->put(token, "old");
    store->put(deletion, "d1");
    const auto generation = begin();
    // The blanks around the text must survive, since the token is stored as given and not trimmed.
    ASSERT_TRUE(credentials.store_github_token(" exact text ", GitHubTokenSource::oauth, generation));
    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{token, " exact text "},
                                                                    {source, "oauth"}}));
    // All three entries are read before anything changes, which gives the rollback the values to
    // put back. The old deletion authorization goes last, once the new token and its type are
    // written.
    EXPECT_EQ(store->calls(), (std::vector<Call>{{"read", token},
                                                 {"read", source},
                                                 {"read", deletion},
                                                 {"write", token},
                                                 {"write", source},
                                                 {"remove", deletion}}));
    ASSERT_TRUE(credentials.store_github_token("p2", GitHubTokenSource::pat, generation))
        << "the store itself does not advance the generation";
    EXPECT_EQ(store->entry(source), "pat");
}

TEST_F(CredentialsTest, StaleChangesAreRefusedWithoutTouchingTheStore) {
    // The numbers run connect 1, deletion_generation 1, paste 2. Beginning the paste makes both
    // earlier numbers stale, and each kind of store reports that with its own message.
    const auto connect = begin();
    const auto deletion_generation = credentials.github_credential_generation().value();
    const auto paste = begin();
    store->clear_calls();
    EXPECT_EQ(credentials.store_github_token("t1", GitHubTokenSource::oauth, connect)
                  .error()
                  .message,
              "This GitHub credential change was superseded by a newer action");
    EXPECT_EQ(credentials.store_github_deletion_token("d1", deletion_generation).error().message,
              "This GitHub deletion authorization was superseded by an account change");
    EXPECT_TRUE(store->calls().empty());
    ASSERT_TRUE(credentials.store_github_token("t2", GitHubTokenSource::pat, paste));

    // A deletion authorization writes only its own entry.
    store->clear_calls();
    // Storing the token left the generation at 2, so the same number still works here. With a
    // single entry to write there are no reads beforehand and nothing to roll back.
    ASSERT_TRUE(credentials.store_github_deletion_token("d2", paste));
    EXPECT_EQ(store->calls(), (std::vector<Call>{{"write", deletion}}));
    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{
                                    {token, "t2"}, {source, "pat"}, {deletion, "d2"}}));

    // A clear advances the generation: the change that began before it can no longer store.
    const auto before_clear = begin();
    ASSERT_TRUE(credentials.clear_github_credentials());
    // before_clear is 3 and the clear moves the generation to 4, so this store is refused and the
    // entries stay empty.
    EXPECT_FALSE(credentials.store_github_token("t3", GitHubTokenSource::pat, before_clear));
    EXPECT_TRUE(store->entries().empty());
}

TEST_F(CredentialsTest, ATokenWithControlCharactersIsNeverStored) {
    const auto generation = begin();
    // The samples cover a line break, a NUL, DEL, and U+0085, a control character that takes two
    // bytes in UTF-8. The NUL sample passes its length of 3 because the string constructor would
    // otherwise stop at the NUL and keep just "a".
    for (std::string bad : {std::string("a\r\nb"), std::string("a\0b", 3), std::string("a\x7f"),
                            std::string("a\xc2\x85")}) {
        store->clear_calls();
        // The generation is current, so the refusal comes from the text itself. It happens before
        // the first read, as the empty call log shows for both kinds of token.
        EXPECT_EQ(credentials.store_github_token(bad, GitHubTokenSource::pat, generation)
                      .error()
                      .message,
                  "The GitHub token contains control characters");
        EXPECT_FALSE(credentials.store_github_deletion_token(bad, generation));
        EXPECT_TRUE(store->calls().empty());
    }
}

// Each case: which store step fails, the entries before, the calls after the three reads, the
// message and the entries afterwards.
TEST_F(CredentialsTest, AFailedStoreRollsBackInOrder) {
    struct Case {
        const char* name;
        // operation, account, which occurrence of that call fails
        std::vector<std::tuple<std::string, std::string, int>> failures;
        std::map<std::string, std::string> before;
        std::vector<Call> calls;
        std::string message;
        std::map<std::string, std::string> after;
    };
    const std::string write_source =
        "Could not save the GitHub credential type in the system credential store: injected "
        "write failure of github-token-source";
    const std::string remove_deletion =
        "Could not remove the GitHub deletion authorization from the system credential store: "
        "injected remove failure of github-delete-token";
    const std::map<std::string, std::string> previous{
        {token, "old"}, {source, "oauth"}, {deletion, "d0"}};
    // The rollback goes through the entries in the order they were changed: token, type, then
    // deletion authorization. An entry that existed is written back and one that did not is
    // removed, including the entry whose write just failed. The deletion entry is restored only if
    // its removal was attempted. The first restore that fails ends the rollback and its cause is
    // appended to the message. In the last row the token is back to "old", but the type stays
    // "pat" because its second write fails, and "d0" remains because its removal never succeeded.
    const std::vector<Case> cases = {
        {"type write fails, previous restored",
         {{"write", source, 1}},
         previous,
         {{"write", token}, {"write", source}, {"write", token}, {"write", source}},
         write_source,
         previous},
        {"type write fails, nothing before",
         {{"write", source, 1}},
         {},
         {{"write", token}, {"write", source}, {"remove", token}, {"remove", source}},
         write_source,
         {}},
        {"type write fails and the token restore fails",
         {{"write", source, 1}, {"remove", token, 1}},
         {},
         {{"write", token}, {"write", source}, {"remove", token}},
         write_source +
             ". The previous credential also could not be fully restored: Could not remove the "
             "GitHub token from the system credential store: injected remove failure of "
             "github-token",
         {{token, "new"}}},
        {"deletion removal fails, all three restored",
         {{"remove", deletion, 1}},
         previous,
         {{"write", token},
          {"write", source},
          {"remove", deletion},
          {"write", token},
          {"write", source},
          {"write", deletion}},
         remove_deletion,
         previous},
        {"deletion removal fails and the type restore fails",
         {{"remove", deletion, 1}, {"write", source, 2}},
         previous,
         {{"write", token}, {"write", source}, {"remove", deletion}, {"write", token},
          {"write", source}},
         remove_deletion +
             ". The previous credentials also could not be fully restored: " + write_source,
         {{token, "old"}, {source, "pat"}, {deletion, "d0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto case_store = std::make_shared<MemoryCredentialStore>();
        for (const auto& [account, text] : c.before) case_store->put(account, text);
        GitHubCredentials subject(case_store);
        for (const auto& [operation, account, occurrence] : c.failures) {
            case_store->fail_call(operation, account, occurrence);
        }
        const auto generation = subject.begin_github_credential_change().value();
        auto stored = subject.store_github_token("new", GitHubTokenSource::pat, generation);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().message, c.message);
        auto calls = case_store->calls();
        // Guards the iterator arithmetic on the next line, which skips the three initial reads and
        // would run past the end of a shorter log.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(std::vector<Call>(calls.begin() + 3, calls.end()), c.calls);
        EXPECT_EQ(case_store->entries(), c.after);
    }
}

TEST_F(CredentialsTest, AFailedReadStopsTheStoreBeforeAnyWrite) {
    store->put(token, "old");
    // The deletion entry is the last of the three reads, so this failure comes at the latest point
    // before the first write. The new token must not be written even though the other two reads
    // succeeded.
    store->fail_call("read", deletion);
    const auto generation = begin();
    EXPECT_EQ(credentials.store_github_token("new", GitHubTokenSource::pat, generation)
                  .error()
                  .message,
              "Could not read the GitHub deletion authorization from the system credential "
              "store: injected read failure of github-delete-token");
    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{{token, "old"}}));
    for (const auto& call : store->calls()) EXPECT_EQ(call.operation, "read");
}

TEST_F(CredentialsTest, ClearRemovesEverythingAndReportsPartialStates) {
    // Here a failure needs no occurrence number, because no row has to tell a first call from a
    // repeat of the same call.
    struct Case {
        const char* name;
        std::map<std::string, std::string> before;
        std::vector<std::pair<std::string, std::string>> failures;
        std::string message;  // empty: success
        std::map<std::string, std::string> after;
    };
    const std::string remove_source =
        "Could not remove the GitHub credential type from the system credential store: injected "
        "remove failure of github-token-source";
    const std::map<std::string, std::string> all{{token, "t"}, {source, "pat"}, {deletion, "d"}};
    // The rows fix the removal order: deletion authorization, then token, then type. If the first
    // removal fails nothing has changed; if the second fails only the deletion authorization is
    // gone. If the type cannot be removed, the token just removed is written back so that token
    // and type stay together. That needs a token to have existed, and the write can fail too,
    // which leaves the type alone in the store. Each of these end states has its own message, so
    // the user is told what remains.
    const std::vector<Case> cases = {
        {"nothing stored", {}, {}, "", {}},
        {"everything stored", all, {}, "", {}},
        {"deletion token removal fails", all, {{"remove", deletion}},
         "Could not remove the GitHub deletion authorization from the system credential store: "
         "injected remove failure of github-delete-token",
         all},
        {"token removal fails", all, {{"remove", token}},
         "Could not remove the GitHub token from the system credential store: injected remove "
         "failure of github-token. Vantorel removed the separate deletion authorization but kept "
         "the connection marked active; try disconnecting again.",
         {{token, "t"}, {source, "pat"}}},
        {"type removal fails, token written back", all, {{"remove", source}},
         remove_source +
             ". Vantorel restored the primary GitHub credential, so the app remains connected "
             "without deletion authorization. Try disconnecting again.",
         {{token, "t"}, {source, "pat"}}},
        {"type removal fails without a token", {{source, "oauth"}}, {{"remove", source}},
         remove_source +
             ". The privileged and primary credentials are absent, but credential cleanup is "
             "incomplete. Try disconnecting again before closing this dialog.",
         {{source, "oauth"}}},
        {"type removal and the token restore fail", all, {{"remove", source}, {"write", token}},
         remove_source +
             ". The deletion authorization was removed, but the primary credential could not be "
             "restored: Could not save the GitHub token in the system credential store: injected "
             "write failure of github-token. GitHub connection state is partial; try "
             "disconnecting again before closing this dialog.",
         {{source, "pat"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto case_store = std::make_shared<MemoryCredentialStore>();
        for (const auto& [account, text] : c.before) case_store->put(account, text);
        for (const auto& [operation, account] : c.failures) {
            case_store->fail_call(operation, account);
        }
        GitHubCredentials subject(case_store);
        // The first change on a new object gets number 1, so the generation must read 2 after the
        // clear, whatever the outcome.
        const auto pending = subject.begin_github_credential_change().value();
        auto cleared = subject.clear_github_credentials();
        if (c.message.empty()) {
            EXPECT_TRUE(cleared);
        } else {
            ASSERT_FALSE(cleared);
            EXPECT_EQ(cleared.error().message, c.message);
        }
        EXPECT_EQ(case_store->entries(), c.after);
        EXPECT_EQ(subject.github_credential_generation().value(), pending + 1)
            << "the generation moves even when the clear fails";
    }
}

// A store that fails by throwing, as an allocation failure inside a holder would.
class ThrowingStore final : public CredentialStore {
public:
    // Only the read throws. The other two operations return normally, so the errors expected below
    // cannot come from them.
    CredentialResult<std::optional<std::string>> read(const std::string&) override {
        throw std::runtime_error("holder failed");
    }
    CredentialResult<void> write(const std::string&, const std::string&,
                                 const std::string&) override {
        return {};
    }
    CredentialResult<void> remove(const std::string&) override { return {}; }
};

TEST(CredentialLock, AHolderThatFailsLeavesTheStateUnavailable) {
    GitHubCredentials subject(std::make_shared<ThrowingStore>());
    // The first exception reaches the caller unchanged. The cast to void discards the result,
    // which is of no interest here.
    EXPECT_THROW((void)subject.github_token_stored(), std::runtime_error);
    const std::string unavailable = "The GitHub credential state is unavailable";
    // A second read would throw again, so getting an error back shows that the store is no longer
    // reached. Beginning a change fails as well, although it needs no store access: the object
    // stays unusable after a holder has failed.
    EXPECT_EQ(subject.github_token_stored().error().message, unavailable);
    EXPECT_EQ(subject.begin_github_credential_change().error().message, unavailable);
    EXPECT_EQ(subject.clear_github_credentials().error().message, unavailable);
    // Generation 0 would still be current on this object, so a stale number is not what causes the
    // refusal.
    EXPECT_EQ(subject.store_github_deletion_token("d", 0).error().message, unavailable);
}

// The real Secret Service: one private bus and keyring for the whole suite, because libsecret
// keeps its connection for the life of the process.
class SecretServiceStoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // libsecret keeps its first connection for the life of the process, so a second private
        // keyring in the same process (--gtest_repeat) could not be reached; say so plainly.
        static bool started_once = false;
        ASSERT_FALSE(started_once) << "run this suite once per process";
        started_once = true;
        root_ = new testing::TempDir();
        // The order matters: the session is built on the directory's path, and its environment
        // must be exported before the bus call below, because GIO looks up the session bus address
        // when it connects.
        session_ = new testing::SecretServiceSession(root_->path());
        session_->export_environment();
        // The shared session connection must not end this test program when the bus goes away
        // at the end of the suite.
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        // GIO turns exit-on-close on for connections it opens to a message bus, and a closed bus
        // would then end the process with a signal.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
    }
    static void TearDownTestSuite() {
        // Reverse order of creation: the session was given the directory's path, so it goes first
        // and the directory after it.
        delete session_;
        delete root_;
    }

    // Static because the suite's set-up and tear-down run without a fixture object; every test in
    // the suite uses the same session.
    static testing::TempDir* root_;
    static testing::SecretServiceSession* session_;
    static GDBusConnection* bus_;
};
testing::TempDir* SecretServiceStoreTest::root_ = nullptr;
testing::SecretServiceSession* SecretServiceStoreTest::session_ = nullptr;
GDBusConnection* SecretServiceStoreTest::bus_ = nullptr;

TEST_F(SecretServiceStoreTest, EntriesRoundTripExactlyAndStaySeparatePerService) {
    auto store = make_secret_service_store("com.tessary.vantorel.test");
    auto other = make_secret_service_store("com.tessary.vantorel.other");
    // A missing entry is a successful read that holds no value, which keeps it distinct from a
    // failed read.
    EXPECT_EQ(store->read("github-token").value(), std::nullopt);
    EXPECT_TRUE(store->remove("github-token")) << "a missing entry counts as removed";

    // Outer blanks and a two-byte UTF-8 character show that the text comes back byte for byte.
    const std::string text = "  ghp_exact \xc3\xa9 text  ";
    ASSERT_TRUE(store->write("github-token", "GitHub token", text));
    EXPECT_EQ(store->read("github-token").value(), text);
    // Both stores use the same account name on the same keyring, so the service name alone keeps
    // their entries apart.
    EXPECT_EQ(other->read("github-token").value(), std::nullopt);
    ASSERT_TRUE(store->write("github-token", "GitHub token", "second"));
    EXPECT_EQ(store->read("github-token").value(), "second") << "a write replaces the entry";
    ASSERT_TRUE(store->remove("github-token"));
    EXPECT_EQ(store->read("github-token").value(), std::nullopt);
}

TEST_F(SecretServiceStoreTest, CredentialsWorkOnTheRealStore) {
    // The keyring outlives each test, so a service name of its own keeps this test away from
    // entries the others leave or expect to be absent.
    GitHubCredentials subject(make_secret_service_store("com.tessary.vantorel.credentials"));
    const auto generation = subject.begin_github_credential_change().value();
    ASSERT_TRUE(subject.store_github_token("oauth-token", GitHubTokenSource::oauth, generation));
    // One generation serves both calls because storing the token does not advance it. The order is
    // fixed, since storing a token removes any deletion authorization already there.
    ASSERT_TRUE(subject.store_github_deletion_token("delete-token", generation));
    EXPECT_EQ(subject.load_github_token().value(), "oauth-token");
    auto credential = subject.load_github_deletion_credential();
    ASSERT_TRUE(credential);
    // The main token was stored as oauth, so the separate deletion token is the one returned.
    EXPECT_EQ(credential->token, "delete-token");
    ASSERT_TRUE(subject.clear_github_credentials());
    EXPECT_FALSE(subject.github_token_stored().value());
    EXPECT_FALSE(subject.github_deletion_authorization_held().value());
}

// Last in the suite: it stops the keyring.
TEST_F(SecretServiceStoreTest, ZzAStoppedKeyringFailsEveryCallWithItsCause) {
    auto store = make_secret_service_store("com.tessary.vantorel.test");
    // This write has to succeed first. It shows that the service was working, and it puts a known
    // secret in place for the check on the error text.
    ASSERT_TRUE(store->write("github-token", "GitHub token", "kept"));
    // The keyring does not come back for later tests. GoogleTest runs a suite in definition order
    // unless shuffling is on, so a new test belongs above this one.
    session_->stop_keyring();
    auto read = store->read("github-token");
    ASSERT_FALSE(read);
    EXPECT_FALSE(read.error().cause.empty());
    // The cause must explain the failure without containing the stored secret.
    EXPECT_EQ(read.error().cause.find("kept"), std::string::npos);
    EXPECT_FALSE(store->write("github-token", "GitHub token", "other"));
    EXPECT_FALSE(store->remove("github-token"));
}

}  // namespace
}  // namespace vantorel
