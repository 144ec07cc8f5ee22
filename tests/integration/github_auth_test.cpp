// The GitHub sign-in commands end to end through vantorel-ipc: the pasted token and the browser
// sign-in against the loopback fake of GitHub's device-flow endpoints, with the credentials in a
// real Secret Service (a private bus and gnome-keyring started by the suite).
#include <fcntl.h>
#include <unistd.h>

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "fakes/fake_oauth.hpp"
#include "base/text.hpp"
#include "github/oauth.hpp"
#include "platform/credentials.hpp"
#include "support/ipc_client.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::FakeOAuth;
using testing::IpcClient;
using testing::SecretServiceSession;
using testing::TempDir;

// Starts vantorel-ipc with its standard error in `log`, so the test can read what it logged.
std::unique_ptr<IpcClient> start_driver(const std::filesystem::path& home,
                                        const std::filesystem::path& log) {
    int saved = ::dup(2);
    int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    auto client = std::make_unique<IpcClient>(home);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    return client;
}

class GitHubAuth : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // libsecret keeps its first connection for the life of the process, so a second private
        // keyring in the same process (--gtest_repeat) could not be reached; say so plainly.
        static bool started_once = false;
        ASSERT_FALSE(started_once) << "run this suite once per process";
        started_once = true;
        keyring_root_ = new TempDir();
        session_ = new SecretServiceSession(keyring_root_->path());
        session_->export_environment();
        // This test program reads the keyring directly too; the bus going away when the suite
        // ends must not end the program.
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus, nullptr);
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    static void TearDownTestSuite() {
        delete session_;
        delete keyring_root_;
    }

    void SetUp() override {
        ASSERT_TRUE(session_->keyring_running());
        fake.set_login("pat-token", "OctoCat");
        fake.set_login("granted-token", "octocat");
        ::setenv("VANTOREL_GITHUB_API_URL", fake.base_url().c_str(), 1);
        ::setenv("VANTOREL_GITHUB_WEB_URL", fake.base_url().c_str(), 1);
        std::filesystem::create_directories(home.path() / "data" / "com.tessary.vantorel");
        driver = start_driver(home.path(), log_path());
        auto cleared = call("clear_github_token");
        ASSERT_EQ(cleared["ok"], true) << cleared.dump();
    }
    void TearDown() override {
        driver.reset();
        ::unsetenv("VANTOREL_GITHUB_API_URL");
        ::unsetenv("VANTOREL_GITHUB_WEB_URL");
        for (const auto& problem : fake.problems()) ADD_FAILURE() << "fake GitHub: " << problem;
        // No secret of the sign-in in anything the driver logged.
        const std::string log = testing::read_file(log_path());
        // The capture works: the host override warning is there.
        EXPECT_NE(log.find("VANTOREL_GITHUB_WEB_URL overrides the GitHub host"), std::string::npos);
        for (const char* secret : {"pat-token", "granted-token", "device-code-", "WDJB-MJHT"}) {
            EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in the log:\n" << log;
        }
    }

    std::filesystem::path log_path() const { return home.path() / "driver.log"; }

    nlohmann::json call(const std::string& command,
                        const nlohmann::json& args = nlohmann::json::object()) {
        return driver->wait_for(driver->send(command, args));
    }
    static nlohmann::json session_request(const std::string& id) {
        return {{"request", {{"sessionId", id}}}};
    }
    std::string start_connect() {
        auto started = call("start_github_device_flow", {{"request", {{"purpose", "connect"}}}});
        EXPECT_EQ(started["ok"], true) << started.dump();
        return started["value"].value("sessionId", "");
    }
    // The interval of the fake is one second; waiting it out is what the protocol asks.
    static void wait_interval() { std::this_thread::sleep_for(std::chrono::milliseconds(1050)); }

    static std::optional<std::string> stored(const std::string& account) {
        auto store = make_secret_service_store("com.tessary.vantorel");
        auto value = store->read(account);
        EXPECT_TRUE(value) << value.error().cause;
        return value ? *value : std::nullopt;
    }

    static TempDir* keyring_root_;
    static SecretServiceSession* session_;

    TempDir home;
    FakeOAuth fake{std::string(github_oauth_client_id())};
    std::unique_ptr<IpcClient> driver;
};
TempDir* GitHubAuth::keyring_root_ = nullptr;
SecretServiceSession* GitHubAuth::session_ = nullptr;

nlohmann::json poll_result(const std::string& status, nlohmann::json login = nullptr,
                           nlohmann::json seconds = nullptr) {
    return {{"status", status}, {"login", login}, {"retryAfterSeconds", seconds}};
}

TEST_F(GitHubAuth, APastedTokenIsSavedReadAndClearedInTheSecretService) {
    EXPECT_EQ(call("has_github_token")["value"], false);
    EXPECT_EQ(call("save_github_token", {{"token", " \n"}})["error"], "Enter a GitHub access token");
    EXPECT_EQ(call("save_github_token", {{"token", "pat\r\nX-Injected: 1"}})["error"],
              "The GitHub token contains control characters");
    auto rejected = call("save_github_token", {{"token", "unknown-token"}});
    EXPECT_EQ(rejected["error"], "GitHub authentication failed (401 Unauthorized): Bad credentials");
    for (const auto& request : fake.received()) {
        EXPECT_EQ(request.authorization.find("X-Injected"), std::string::npos);
    }

    auto saved = call("save_github_token", {{"token", "  pat-token\n"}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["value"], "OctoCat");
    EXPECT_EQ(fake.received().back().authorization, "Bearer pat-token") << "sent trimmed";
    EXPECT_EQ(stored("github-token"), "pat-token");
    EXPECT_EQ(stored("github-token-source"), "pat");
    EXPECT_EQ(stored("github-delete-token"), std::nullopt);
    EXPECT_EQ(call("has_github_token")["value"], true);
    EXPECT_EQ(call("github_deletion_authorized")["value"], true) << "a pasted token may delete";

    // The entries outlive the process.
    driver = start_driver(home.path(), log_path());
    EXPECT_EQ(call("has_github_token")["value"], true);
    auto cleared = call("clear_github_token");
    ASSERT_EQ(cleared["ok"], true) << cleared.dump();
    EXPECT_EQ(cleared["value"], nullptr);
    EXPECT_EQ(call("has_github_token")["value"], false);
    EXPECT_EQ(stored("github-token"), std::nullopt);
    EXPECT_EQ(stored("github-token-source"), std::nullopt);
    EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GitHubAuth, BrowserSignInFromCodeToTokenThroughEveryOutcome) {
    // Slow-down, then cancel while waiting.
    std::string id = start_connect();
    auto early = call("poll_github_device_flow", session_request(id));
    EXPECT_EQ(early["value"], poll_result("pending", nullptr, 1));
    EXPECT_EQ(fake.token_requests(), 0);
    wait_interval();
    fake.push_token_reply(FakeOAuth::pending());
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["value"],
              poll_result("pending", nullptr, 1));
    wait_interval();
    fake.push_token_reply(FakeOAuth::slow_down());
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["value"],
              poll_result("pending", nullptr, 6));
    auto waiting = call("poll_github_device_flow", session_request(id));
    EXPECT_EQ(waiting["value"]["status"], "pending");
    EXPECT_EQ(fake.token_requests(), 2) << "no request before the slower next-poll time";
    EXPECT_EQ(call("cancel_github_device_flow", session_request(id))["value"], nullptr);
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["error"],
              "The GitHub browser sign-in is no longer active");

    // Denied and expired end their sessions.
    for (auto [reply, status] : {std::pair{FakeOAuth::denied(), "denied"},
                                 std::pair{FakeOAuth::expired(), "expired"}}) {
        id = start_connect();
        wait_interval();
        fake.push_token_reply(reply);
        EXPECT_EQ(call("poll_github_device_flow", session_request(id))["value"],
                  poll_result(status));
        EXPECT_EQ(call("poll_github_device_flow", session_request(id))["error"],
                  "The GitHub browser sign-in is no longer active");
    }

    // Cancelled while the token request is in flight: the granted token is not stored.
    id = start_connect();
    wait_interval();
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    fake.close_gate();
    const int in_flight = driver->send("poll_github_device_flow", session_request(id));
    ASSERT_TRUE(fake.wait_for_held_requests(1));
    EXPECT_EQ(call("cancel_github_device_flow", session_request(id))["value"], nullptr);
    fake.open_gate();
    EXPECT_EQ(driver->wait_for(in_flight)["value"], poll_result("cancelled"));
    EXPECT_EQ(call("has_github_token")["value"], false);

    // Completed: the token is checked, confirmed and stored as an oauth credential.
    id = start_connect();
    wait_interval();
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo,read:org"));
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["value"],
              poll_result("completed", "octocat"));
    EXPECT_EQ(stored("github-token"), "granted-token");
    EXPECT_EQ(stored("github-token-source"), "oauth");
    EXPECT_EQ(call("has_github_token")["value"], true);
    EXPECT_EQ(call("github_deletion_authorized")["value"], false)
        << "an oauth token needs the separate deletion authorization";
    EXPECT_EQ(driver->finish(), 0);
}

// A poll only asks how the sign-in stands, so the polls of a sign-in share one connection; the
// code request, which opens the sign-in on GitHub, goes out on a connection of its own.
TEST_F(GitHubAuth, TheSignInPollsShareOneConnection) {
    const std::string id = start_connect();
    for (int poll = 0; poll < 3; ++poll) {
        wait_interval();
        fake.push_token_reply(poll < 2 ? FakeOAuth::pending() : FakeOAuth::granted("granted-token", "repo"));
        EXPECT_EQ(call("poll_github_device_flow", session_request(id))["value"]["status"],
                  poll < 2 ? "pending" : "completed");
    }
    std::vector<int> polls;
    int code_request = 0;
    for (const auto& request : fake.received()) {
        if (request.path == "/login/oauth/access_token") polls.push_back(request.connection);
        if (request.path == "/login/device/code") code_request = request.connection;
    }
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[1], polls[0]);
    EXPECT_EQ(polls[2], polls[0]);
    EXPECT_NE(code_request, polls[0]);
    EXPECT_EQ(driver->finish(), 0);
}

TEST_F(GitHubAuth, StartChecksTheVerificationPageAndTheRequest) {
    for (const std::string& page : std::vector<std::string>{"https://evil.example/login/device",
                                   "https://" + fake.authority() + "/login/device/",
                                   "http://" + fake.authority() + "/login/device"}) {
        auto body = nlohmann::json::parse(fake.good_device_code_body());
        body["verification_uri"] = page;
        fake.set_device_code_reply({200, body.dump()});
        auto started = call("start_github_device_flow", {{"request", {{"purpose", "connect"}}}});
        EXPECT_EQ(started["error"], "GitHub returned an unexpected verification URL") << page;
    }
    auto wrong = call("start_github_device_flow", {{"request", {{"purpose", "Connect"}}}});
    EXPECT_EQ(wrong["ok"], false);
    EXPECT_EQ(call("cancel_github_device_flow")["ok"], false) << "request is required";
    EXPECT_EQ(call("cancel_github_device_flow", session_request("unknown"))["value"], nullptr);
    // The verification page is passed on exactly as GitHub wrote it.
    auto body = nlohmann::json::parse(fake.good_device_code_body());
    body["verification_uri"] = "HTTPS://127.0.0.1:" + fake.authority().substr(10) + "/login/device";
    fake.set_device_code_reply({200, body.dump()});
    auto started = call("start_github_device_flow", {{"request", nlohmann::json::array({"delete-repositories"})}});
    ASSERT_EQ(started["ok"], true) << started.dump();
    EXPECT_EQ(started["value"]["verificationUri"], body["verification_uri"]);
    EXPECT_EQ(started["value"]["purpose"], "delete-repositories");
    EXPECT_EQ(started["value"]["userCode"], "WDJB-MJHT");
    EXPECT_EQ(started["value"]["expiresIn"], 900);
    EXPECT_EQ(started["value"]["retryAfterSeconds"], 1);
    EXPECT_EQ(call("start_github_device_flow", {{"request", {{"purpose", "connect"}}}})["error"],
              "A GitHub browser sign-in is already in progress");
}

// A page that ended left its sign-in waiting; the page loaded after it signs in anew.
TEST_F(GitHubAuth, ASignInOfAnEndedPageGivesWayToTheNextPage) {
    const auto request = [](const char* purpose, const char* page) {
        return nlohmann::json{{"request", {{"purpose", purpose}, {"pageId", page}}}};
    };
    auto left = call("start_github_device_flow", request("connect", "e2a4c1f0-0000-4000-8000-000000000001"));
    ASSERT_EQ(left["ok"], true) << left.dump();
    EXPECT_EQ(call("start_github_device_flow", request("delete-repositories", "e2a4c1f0-0000-4000-8000-000000000001"))["error"],
              "A GitHub browser sign-in is already in progress");
    auto next = call("start_github_device_flow", request("connect", "e2a4c1f0-0000-4000-8000-000000000002"));
    ASSERT_EQ(next["ok"], true) << next.dump();
    wait_interval();
    EXPECT_EQ(call("poll_github_device_flow", session_request(left["value"]["sessionId"]))["error"],
              "The GitHub browser sign-in is no longer active");
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    auto polled = call("poll_github_device_flow", session_request(next["value"]["sessionId"]));
    EXPECT_EQ(polled["value"]["status"], "completed") << polled.dump();
    EXPECT_EQ(stored("github-token"), "granted-token");
}

TEST_F(GitHubAuth, APastedTokenStopsTheSignInInProgress) {
    const std::string id = start_connect();
    auto saved = call("save_github_token", {{"token", "pat-token"}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    wait_interval();
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["error"],
              "This GitHub credential change was superseded by a newer action");
    EXPECT_EQ(stored("github-token"), "pat-token");
    EXPECT_EQ(stored("github-token-source"), "pat");
    EXPECT_EQ(call("poll_github_device_flow", session_request(id))["error"],
              "The GitHub browser sign-in is no longer active");

    // Clearing stops one too, and nothing is stored afterwards.
    const std::string second = start_connect();
    EXPECT_EQ(call("clear_github_token")["value"], nullptr);
    wait_interval();
    EXPECT_EQ(call("poll_github_device_flow", session_request(second))["error"],
              "The GitHub browser sign-in is no longer active")
        << "a clear discards the waiting session";
    EXPECT_EQ(call("has_github_token")["value"], false);
}

// Last: it stops the keyring of the suite. A store step that cannot reach the keyring fails with
// the store's message, and what was stored before is intact when the keyring comes back.
// The texts of both replies are judged by character: C0 controls, DEL and C1 controls are
// refused, and so is ill-formed UTF-8 (the reply reader already refuses it); every other
// character passes, also one whose UTF-8 bytes lie between 0x80 and 0x9F ("€" is E2 82 AC, "一"
// E4 B8 80). Each text goes into every field the check guards: the device code, the user code,
// the verification page (after a good one, so a text that passes makes it the wrong page) and
// the access token.
TEST_F(GitHubAuth, DeviceFlowTextsAreJudgedByCharacterInEveryField) {
    struct Text {
        const char* label;
        std::string bytes;
        bool accepted;
    };
    const std::vector<Text> texts = {
        {"ASCII", "WDJB-MJHT", true},
        {"euro sign", "\xe2\x82\xac" "1", true},
        {"CJK ideograph", "\xe4\xb8\x80", true},
        {"C1 control U+0085", "A\xc2\x85" "B", false},
        {"C0 control U+0001", "A\x01" "B", false},
        {"DEL", "A\x7f" "B", false},
        {"ill-formed UTF-8", "A\xe2\x82" "B", false},
    };
    // The JSON string for the text; ill-formed bytes are written as they are.
    auto literal = [](const std::string& text) {
        return is_valid_utf8(text) ? nlohmann::json(text).dump() : "\"" + text + "\"";
    };
    const std::string unreadable_start = "GitHub returned an invalid device-code response: ";
    const std::string unreadable_token = "GitHub returned an invalid browser sign-in response: ";
    const std::string page = "https://" + fake.authority() + "/login/device";
    for (const Text& text : texts) {
        SCOPED_TRACE(text.label);
        const bool readable = is_valid_utf8(text.bytes);

        struct Field {
            const char* key;
            std::string value;
            std::string refusal;
        };
        const std::vector<Field> fields = {
            {"device_code", "dc-" + text.bytes, "GitHub returned an invalid device code"},
            {"user_code", text.bytes, "GitHub returned an invalid user code"},
            {"verification_uri", page + text.bytes, "GitHub returned an invalid verification URL"},
        };
        for (const Field& field : fields) {
            SCOPED_TRACE(field.key);
            nlohmann::json body = nlohmann::json::parse(fake.good_device_code_body());
            body[field.key] = "@TEXT@";
            std::string raw = body.dump();
            raw.replace(raw.find("\"@TEXT@\""), 8, literal(field.value));
            fake.set_device_code_reply({200, raw});
            auto started = call("start_github_device_flow", {{"request", {{"purpose", "connect"}}}});
            if (!readable) {
                EXPECT_EQ(started.value("error", "").substr(0, unreadable_start.size()),
                          unreadable_start) << started.dump();
            } else if (!text.accepted) {
                EXPECT_EQ(started["error"], field.refusal) << started.dump();
            } else if (std::string_view(field.key) == "verification_uri") {
                // The text passed; the page it made is not GitHub's device page.
                EXPECT_EQ(started["error"], "GitHub returned an unexpected verification URL");
            } else {
                EXPECT_EQ(started["ok"], true) << started.dump();
                if (started["ok"] != true) continue;
                if (std::string_view(field.key) == "user_code") {
                    EXPECT_EQ(started["value"]["userCode"], text.bytes);
                }
                EXPECT_EQ(call("cancel_github_device_flow",
                               session_request(started["value"]["sessionId"]))["value"],
                          nullptr);
            }
        }

        const std::string token = "tok-" + text.bytes;
        if (readable) fake.set_login(token, "octocat");
        const std::string id = start_connect();
        wait_interval();
        fake.push_token_reply({200, "{\"access_token\":" + literal(token) +
                                        ",\"token_type\":\"bearer\",\"scope\":\"repo\"}"});
        auto polled = call("poll_github_device_flow", session_request(id));
        if (!readable) {
            EXPECT_EQ(polled.value("error", "").substr(0, unreadable_token.size()), unreadable_token)
                << polled.dump();
        } else if (!text.accepted) {
            EXPECT_EQ(polled["error"], "GitHub returned an invalid access token") << polled.dump();
        } else {
            EXPECT_EQ(polled["value"], poll_result("completed", "octocat")) << polled.dump();
            EXPECT_EQ(stored("github-token"), token);
        }
    }
}

TEST_F(GitHubAuth, ZzAStoppedKeyringFailsWithoutPartialChanges) {
    ASSERT_EQ(call("save_github_token", {{"token", "pat-token"}})["value"], "OctoCat");
    session_->stop_keyring();

    auto saved = call("save_github_token", {{"token", "granted-token"}});
    ASSERT_EQ(saved["ok"], false);
    const std::string read_failure =
        "Could not read the GitHub token from the system credential store: ";
    EXPECT_EQ(saved["error"].get<std::string>().substr(0, read_failure.size()), read_failure)
        << saved.dump();
    EXPECT_EQ(call("has_github_token")["error"].get<std::string>().substr(0, read_failure.size()),
              read_failure);
    auto cleared = call("clear_github_token");
    EXPECT_EQ(cleared["ok"], false) << cleared.dump();

    // A process that starts while no Secret Service runs does not fall back to anything else.
    driver = start_driver(home.path(), log_path());
    auto unavailable = call("has_github_token");
    const std::string access = "Could not access the system credential store: ";
    ASSERT_EQ(unavailable["ok"], false);
    EXPECT_EQ(unavailable["error"].get<std::string>().substr(0, access.size()), access);

    session_->start_keyring();
    driver = start_driver(home.path(), log_path());
    EXPECT_EQ(call("has_github_token")["value"], true);
    EXPECT_EQ(call("github_deletion_authorized")["value"], true) << "still the pasted token";
    EXPECT_EQ(call("clear_github_token")["value"], nullptr);
    EXPECT_EQ(call("has_github_token")["value"], false);
}

}  // namespace
}  // namespace vantorel
