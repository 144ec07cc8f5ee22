/*
 * Checks the GitHub device-flow sign-in from the bottom up: the JSON readers, the request bodies
 * and the checks on single values, then the whole flow against a loopback fake. A start asks for a
 * device code, checks the reply and keeps one session with a deadline and a next-poll time. A poll
 * sends a token request only when that time has come, and a granted token must pass the type,
 * scope and login checks before it reaches the credential store. Credential generations decide
 * whether a finished sign-in may still store. The clock stands still until a test moves it, so no
 * test sleeps through an interval.
 */
#include "github/oauth.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_oauth.hpp"
#include "support/memory_credentials.hpp"

namespace vantorel {
namespace {

using testing::FakeOAuth;
using testing::MemoryCredentialStore;
using Purpose = GitHubDeviceFlowPurpose;

// ---- Readers

TEST(DeviceFlowReplies, ReadersFollowTheStrictJsonRules) {
    // Fields that are absent from the object, here both error fields, are read as empty optionals.
    auto device = parse_device_code_response(
        R"({"device_code":"d","user_code":"u","verification_uri":"https://github.com/login/device","expires_in":900,"interval":5})");
    ASSERT_TRUE(device) << device.error().message;
    EXPECT_EQ(device->device_code, "d");
    EXPECT_EQ(device->expires_in, 900u);
    EXPECT_EQ(device->interval, 5u);
    EXPECT_FALSE(device->error);
    EXPECT_FALSE(device->error_description);

    // The same record as an array, read by position. The two trailing nulls are needed: the array
    // must hold a value for each of the seven fields, optional ones too, as the last check of this
    // test shows.
    auto array = parse_device_code_response(R"(["d","u","https://x/login/device",900,5,null,null])");
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_EQ(array->user_code, "u");
    EXPECT_EQ(array->interval, 5u);
    EXPECT_FALSE(array->error);

    // An unknown key is skipped together with its nested value, and line breaks after the object
    // are allowed. Anything else after it is refused in the table below.
    auto skipped = parse_access_token_response(
        "{\"error\":\"authorization_pending\",\"error_description\":\"wait\",\"extra\":{\"a\":[1,{\"b\":null}]}}\n\n");
    ASSERT_TRUE(skipped) << skipped.error().message;
    EXPECT_EQ(skipped->error, "authorization_pending");
    EXPECT_FALSE(skipped->access_token);
    EXPECT_FALSE(skipped->token_type);
    EXPECT_FALSE(skipped->scope);
    EXPECT_FALSE(skipped->interval);

    // A null for an optional field means the same as leaving it out.
    auto null_interval = parse_access_token_response(R"({"error":"slow_down","interval":null})");
    ASSERT_TRUE(null_interval);
    EXPECT_FALSE(null_interval->interval);

    struct Bad {
        const char* body;
        const char* fragment;  // a piece of the reader's error text
    };
    // 18446744073709551616 is 2^64, one more than a 64-bit unsigned integer can hold. A repeated
    // key is refused even when both values are null. The token record has six fields, so arrays of
    // five and of seven values both fail.
    const std::vector<Bad> refused = {
        {R"({"interval":-1})", "integer"},
        {R"({"interval":1.5})", ""},
        {R"({"interval":"5"})", "string"},
        {R"({"interval":18446744073709551616})", ""},
        {R"({"scope":"repo","scope":"repo"})", "scope"},
        {R"({"scope":null,"scope":null})", "scope"},
        {R"({"error":"x"} {"error":"y"})", ""},
        {R"({"error":"x"}garbage)", ""},
        {"", ""},
        {"access_token=abc&token_type=bearer", ""},
        {"\"text\"", ""},
        {R"(["t","bearer","repo",null,null])", "6"},
        {R"(["t","bearer","repo",null,null,null,null])", "7"},
    };
    for (const auto& bad : refused) {
        SCOPED_TRACE(bad.body);
        auto reply = parse_access_token_response(bad.body);
        ASSERT_FALSE(reply);
        // An empty fragment is found in any text, so those cases demand a failure without fixing
        // its wording.
        EXPECT_NE(reply.error().message.find(bad.fragment), std::string::npos)
            << reply.error().message;
    }
    // Six values where seven are needed.
    EXPECT_FALSE(parse_device_code_response(R"(["d","u","v",900,5,null])"));
}

TEST(DeviceFlowRequests, BodiesAreFormEncodedInTheirFixedOrder) {
    // Letters, digits and the four signs * - . _ stay as they are and a blank becomes a plus. The
    // tilde is encoded, which sets form encoding apart from the usual percent-encoding of URLs.
    EXPECT_EQ(form_urlencode("aZ09*-._ ~:/%"), "aZ09*-._+%7E%3A%2F%25");
    // Encoding works byte by byte, so one two-byte UTF-8 character gives two escapes.
    EXPECT_EQ(form_urlencode("\xc3\xa9"), "%C3%A9");

    const std::string id(github_oauth_client_id());
    ASSERT_EQ(id.size(), 20u);
    // The purpose picks the scope that is asked for. Deletion asks for delete_repo alone and so
    // yields a token apart from the primary one.
    auto code = device_code_request("https://github.example", Purpose::delete_repositories);
    EXPECT_EQ(code.method, "POST");
    EXPECT_EQ(code.url, "https://github.example/login/device/code");
    EXPECT_EQ(code.body, "client_id=" + id + "&scope=delete_repo");
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // GitHub answers these endpoints form-encoded unless JSON is asked for, and the reader refuses
    // such a body, as the access_token=abc case above shows. The flow therefore depends on the
    // Accept header.
    EXPECT_EQ(code.headers, (Headers{{"Accept", "application/json"},
                                     {"Content-Type", "application/x-www-form-urlencoded"}}));
    // The blank in the device code shows that the value is encoded and not pasted in; it arrives
    // as dc+1. The colons of the grant type become %3A in the same way.
    auto token = access_token_request("https://github.example", "dc 1");
    EXPECT_EQ(token.url, "https://github.example/login/oauth/access_token");
    EXPECT_EQ(token.body, "client_id=" + id +
                              "&device_code=dc+1&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-"
                              "type%3Adevice_code");
}

// ---- Checks

TEST(DeviceFlowChecks, TextsAndSecondsAreBounded) {
    struct Case {
        std::optional<std::string> value;
        bool accepted;
    };
    // Tells a limit in bytes from one in characters: 171 characters are far below 512, but their
    // 513 bytes are one too many, so the text must be refused.
    std::string three_byte_chars;
    for (int i = 0; i < 171; ++i) three_byte_chars += "\xe2\x82\xac";  // 513 bytes, 171 characters
    // 512 bytes pass and 513 do not, and a missing or empty text is refused like one with control
    // characters. U+009F counts as a control although it takes two bytes. The literal before "1"
    // is split because a hex escape would otherwise take the digit as part of itself.
    const std::vector<Case> cases = {
        {std::string(512, 'A'), true}, {std::string(513, 'A'), false}, {std::nullopt, false},
        {std::string(), false},        {"AB\tCD", false},              {"AB\nCD", false},
        {"AB\xc2\x9f", false},         {three_byte_chars, false},      {"WDJB-MJHT", true},
        // By character, not by byte: these hold the bytes 0x82 and 0x80, which are no controls.
        {"\xe2\x82\xac" "1", true},    {"\xe4\xb8\x80", true},           {"A\x7f", false},
        // Ill-formed UTF-8, which the reply reader never hands on, is refused here too.
        {"A\xe2\x82", false},           {"A\xff", false},                {"\xc0\xaf", false},
    };
    for (const auto& c : cases) {
        // The label goes into the message but the refused value does not, so a bad reply cannot
        // put its own text in front of the user.
        auto checked = require_device_flow_text(c.value, "user code", 512);
        EXPECT_EQ(checked.has_value(), c.accepted) << (c.value ? c.value->size() : 0);
        if (!checked) {
            EXPECT_EQ(checked.error().message, "GitHub returned an invalid user code");
        }
    }
    // Both bounds belong to the range: 60 and 3600 pass, 59 and 3601 fail, and a missing value
    // fails with the same message.
    for (auto [value, accepted] : std::vector<std::pair<std::optional<std::uint64_t>, bool>>{
             {59, false}, {60, true}, {3600, true}, {3601, false}, {std::nullopt, false}}) {
        auto checked = require_device_flow_seconds(value, "device-code lifetime", 60, 3600);
        EXPECT_EQ(checked.has_value(), accepted);
        if (!checked) {
            EXPECT_EQ(checked.error().message, "GitHub returned an invalid device-code lifetime");
        }
    }
}

// The page is compared by its parts and not as text, so harmless differences in spelling pass
// while any other host, port or path is refused.
TEST(DeviceFlowChecks, TheVerificationPageMustBeTheWebHostsDevicePage) {
    const std::string unexpected = "GitHub returned an unexpected verification URL";
    struct Case {
        const char* url;
        const char* web_base;
        const char* message;  // nullptr: accepted
    };
    // Scheme and host ignore letter case, and port 443 equals no port under https. The page must
    // use https even where the web host itself is plain http, as in the loopback case, which the
    // fake relies on. A trailing slash, a query, a fragment or a user name is enough to refuse it.
    // Text that is no URL at all gets a message of its own.
    const std::vector<Case> cases = {
        {"https://github.com/login/device", "https://github.com", nullptr},
        {"HTTPS://GitHub.COM/login/device", "https://github.com", nullptr},
        {"https://github.com:443/login/device", "https://github.com", nullptr},
        {"https://127.0.0.1:8080/login/device", "http://127.0.0.1:8080", nullptr},
        {"https://github.com/login/device/", "https://github.com", unexpected.c_str()},
        {"https://github.com/login/device?code=1", "https://github.com", unexpected.c_str()},
        {"https://github.com/login/device#top", "https://github.com", unexpected.c_str()},
        {"https://github.com/login/other", "https://github.com", unexpected.c_str()},
        {"http://github.com/login/device", "https://github.com", unexpected.c_str()},
        {"https://evil.example/login/device", "https://github.com", unexpected.c_str()},
        {"https://user@github.com/login/device", "https://github.com", unexpected.c_str()},
        {"https://github.com:8443/login/device", "https://github.com", unexpected.c_str()},
        {"not a url", "https://github.com", "GitHub returned an invalid verification URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto checked = check_verification_url(c.url, c.web_base);
        if (c.message == nullptr) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.message);
        }
    }
}

// Each refused case has a single flaw, so its message shows which of the checks on token, type and
// scope caught it.
TEST(DeviceFlowChecks, GrantedTokensNeedBearerTypeAndTheRequiredScope) {
    struct Case {
        std::string token;
        std::optional<std::string> type;
        std::optional<std::string> scope;
        Purpose purpose;
        const char* message;
    };
    // The type ignores letter case, but the scope does not. Scopes may be separated by commas or
    // blanks and are matched as whole words: public_repo contains repo without granting it. The
    // purpose decides which scope is required, so repo is not enough for deletion. Line breaks are
    // refused within a token, as are the two-byte control U+0085 and a cut-off UTF-8 sequence.
    const std::vector<Case> cases = {
        {"t", "Bearer", "repo", Purpose::connect, nullptr},
        {"t", "bearer", "gist,repo", Purpose::connect, nullptr},
        {"t", "BEARER", "gist repo", Purpose::connect, nullptr},
        {"t", "bearer", "delete_repo", Purpose::delete_repositories, nullptr},
        {"t", std::nullopt, "repo", Purpose::connect,
         "GitHub returned an unsupported access-token type"},
        {"t", "mac", "repo", Purpose::connect, "GitHub returned an unsupported access-token type"},
        {"t", "bearer", "public_repo", Purpose::connect,
         "GitHub did not grant the required repo permission"},
        {"t", "bearer", "Repo", Purpose::connect,
         "GitHub did not grant the required repo permission"},
        {"t", "bearer", std::nullopt, Purpose::connect,
         "GitHub did not grant the required repo permission"},
        {"t", "bearer", "repo", Purpose::delete_repositories,
         "GitHub did not grant the required delete_repo permission"},
        {"", "bearer", "repo", Purpose::connect, "GitHub returned an invalid access token"},
        {std::string(4097, 'a'), "bearer", "repo", Purpose::connect,
         "GitHub returned an invalid access token"},
        {"a\r\nb", "bearer", "repo", Purpose::connect, "GitHub returned an invalid access token"},
        {"t\xe2\x82\xac", "bearer", "repo", Purpose::connect, nullptr},
        {"t\xc2\x85", "bearer", "repo", Purpose::connect, "GitHub returned an invalid access token"},
        {"t\xe2\x82", "bearer", "repo", Purpose::connect, "GitHub returned an invalid access token"},
    };
    for (const auto& c : cases) {
        auto checked = validate_granted_token(c.token, c.type, c.scope, c.purpose);
        if (c.message == nullptr) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.message);
        }
    }
    // The longest token accepted; the table refuses one byte more.
    EXPECT_TRUE(validate_granted_token(std::string(4096, 'a'), "bearer", "repo", Purpose::connect));
}

TEST(DeviceFlowChecks, ErrorsAreFormattedFromWhatIsPresent) {
    // The brackets appear only when both parts are present. A description alone takes the place of
    // the error code, and with neither the context stands without a colon.
    EXPECT_EQ(format_device_flow_error("C", "e", "d"), "C: e (d)");
    EXPECT_EQ(format_device_flow_error("C", "e", std::nullopt), "C: e");
    EXPECT_EQ(format_device_flow_error("C", std::nullopt, "d"), "C: d");
    EXPECT_EQ(format_device_flow_error("C", std::nullopt, std::nullopt), "C");
}

// ---- The flow against the loopback fake, with a clock the test moves.

class DeviceFlowTest : public ::testing::Test {
protected:
    // The clock returns epoch plus the current offset. The lambda holds its own copy of epoch and
    // a shared pointer to the offset, so it needs no pointer to the fixture and still sees each
    // later change. It reads http, offset_ms and epoch while flow is being built, so those three
    // must stay declared before flow.
    DeviceFlowTest()
        : flow(http, [offset = offset_ms, epoch = epoch] {
              return epoch + std::chrono::milliseconds(offset->load());
          }) {}

    // The fake answers a login request by token. The first two logins differ only in letter case
    // and must count as one account; the third is a different account. A token not listed here is
    // rejected with 401.
    void SetUp() override {
        fake.set_login("granted-token", "octocat");
        fake.set_login("pat-token", "OctoCat");
        fake.set_login("other-token", "someone");
    }
    void TearDown() override {
        // Reports each problem as its own failure, so that one does not hide the next.
        for (const auto& problem : fake.problems()) ADD_FAILURE() << "fake GitHub: " << problem;
    }

    // The only way time passes in these tests; real time spent on a request does not count.
    void advance_ms(std::int64_t ms) { *offset_ms += ms; }

    Result<DeviceFlowStartResult> start(Purpose purpose = Purpose::connect,
                                        std::optional<std::string> page = std::nullopt) {
        return start_github_device_flow(flow, credentials, client, purpose, std::move(page));
    }
    // For tests that need just the session id. A failed start is recorded and gives an empty id,
    // because ASSERT_TRUE cannot be used in a function that returns a value.
    std::string started(Purpose purpose = Purpose::connect) {
        auto result = start(purpose);
        EXPECT_TRUE(result) << result.error().message;
        return result ? result->session_id : std::string();
    }
    Result<DeviceFlowPollResult> poll(const std::string& id) {
        return poll_github_device_flow(flow, credentials, client, id);
    }
    // Polls once the next-poll time has come.
    Result<DeviceFlowPollResult> poll_when_due(const std::string& id, std::int64_t seconds = 1) {
        // One second suits the interval that the fake hands out by default. A session with a
        // longer interval must be given its own, or the poll is answered without a request.
        advance_ms(seconds * 1000);
        return poll(id);
    }

    // Comes first because the client below takes both of its hosts from this address.
    FakeOAuth fake{std::string(github_oauth_client_id())};
    std::shared_ptr<HttpClient> http = HttpClient::create().value();
    GithubClient client{GithubHosts{fake.base_url(), fake.base_url()}, http};
    // Shared with the clock inside flow, and atomic because polls started with std::async read it
    // on another thread.
    std::shared_ptr<std::atomic<std::int64_t>> offset_ms =
        std::make_shared<std::atomic<std::int64_t>>(0);
    std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    DeviceFlowState flow;
    // The test keeps its own pointer to the store, so it can plant entries and inspect them
    // without going through credentials. Entries planted this way leave the credential generation
    // unchanged.
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    GitHubCredentials credentials{store};
};

// Arguments left out are still checked: the result must then hold no seconds and no login.
// ASSERT_TRUE leaves only this helper, so after a failed poll the calling test goes on.
void expect_poll(const Result<DeviceFlowPollResult>& result, const std::string& status,
                 std::optional<std::uint64_t> seconds = std::nullopt,
                 std::optional<std::string> login = std::nullopt) {
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->status, status);
    EXPECT_EQ(result->retry_after_seconds, seconds);
    EXPECT_EQ(result->login, login);
}

TEST_F(DeviceFlowTest, ConnectGoesFromCodeToStoredTokenThroughPendingAndSlowDown) {
    // A deletion token from an earlier sign-in. It must be gone from the entries at the end, since
    // a new connection ends the old authorization to delete.
    store->put("github-delete-token", "old-deletion");
    auto result = start();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->purpose, Purpose::connect);
    EXPECT_EQ(result->user_code, "WDJB-MJHT");
    EXPECT_EQ(result->verification_uri, "https://" + fake.authority() + "/login/device");
    EXPECT_EQ(result->expires_in, 900u);
    EXPECT_EQ(result->retry_after_seconds, 1u);
    // The session id has the form of a random UUID: 36 characters, with the version digit 4 at
    // index 14.
    EXPECT_EQ(result->session_id.size(), 36u);
    EXPECT_EQ(result->session_id[14], '4');
    EXPECT_EQ(credentials.github_credential_generation().value(), 1u) << "connect advances it";
    auto json = to_json(*result).dump();
    EXPECT_EQ(json.find("device-code"), std::string::npos) << "the device code stays inside";

    const std::string id = result->session_id;
    // The first poll must wait for the interval too. It is answered from the session's own times.
    expect_poll(poll(id), "pending", 1);
    EXPECT_EQ(fake.token_requests(), 0) << "no request before the next-poll time";

    fake.push_token_reply(FakeOAuth::pending());
    expect_poll(poll_when_due(id), "pending", 1);
    // The interval was 1, and 1 plus five would make 6. The expected 10 is the 5 named in the
    // reply plus five more.
    fake.push_token_reply(FakeOAuth::slow_down(5));
    expect_poll(poll_when_due(id), "pending", 10);
    // The wait is cut to whole seconds, so 4.7 becomes 4. Just below, 0.3 would become 0 and is
    // raised to 1, so that a caller is not told to poll again at once.
    advance_ms(5300);  // 4.7 s left
    expect_poll(poll(id), "pending", 4);
    advance_ms(4400);  // 0.3 s left
    expect_poll(poll(id), "pending", 1);
    // Only a slow_down changes the interval. The 30 named in this pending reply is ignored and the
    // next wait is still 10.
    fake.push_token_reply(FakeOAuth::Reply{
        200, R"({"error":"authorization_pending","interval":30})"});
    expect_poll(poll_when_due(id), "pending", 10);  // pending keeps the interval
    // The interval is still 10 seconds, so the helper's default of one second would be too early
    // here.
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo,gist"));
    expect_poll(poll_when_due(id, 10), "completed", std::nullopt, "octocat");
    // Two pending replies, one slow_down and the grant. The three polls made too early added
    // nothing.
    EXPECT_EQ(fake.token_requests(), 4);

    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{
                                    {"github-token", "granted-token"},
                                    {"github-token-source", "oauth"}}));
    // Completion removes the session, so the same id cannot be used to store a token twice.
    EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");
    // Fields without a value are written as null and not left out.
    EXPECT_EQ(to_json(DeviceFlowPollResult{"completed", "octocat", std::nullopt}).dump(),
              R"({"status":"completed","login":"octocat","retryAfterSeconds":null})");
}

TEST_F(DeviceFlowTest, SlowDownWithoutIntervalAddsFiveAndStopsAtSixty) {
    // The arguments are the lifetime and the interval in seconds. An interval of 58 is within the
    // accepted range, but five more would make 63, which is above the limit of 60.
    fake.set_device_code_reply(FakeOAuth::Reply{200, fake.good_device_code_body(900, 58)});
    const auto id = started();
    fake.push_token_reply(FakeOAuth::slow_down());
    expect_poll(poll_when_due(id, 58), "pending", 60);
}

// Each case starts a sign-in of its own, which works only because the one before it was removed: a
// session left behind would make the next start fail.
TEST_F(DeviceFlowTest, FinalAnswersEndTheSession) {
    struct Case {
        FakeOAuth::Reply reply;
        std::string status;
        std::string message;  // when the poll fails
    };
    // The 404 body is valid JSON with neither token nor error, so the HTTP status is reported; the
    // same lack under status 200 gets a different text. In the last case the token passes the type
    // and scope checks and fails when it is used to ask for the login, so it is tried before it is
    // stored.
    const std::vector<Case> cases = {
        {FakeOAuth::denied(), "denied", ""},
        {FakeOAuth::expired(), "expired", ""},
        {FakeOAuth::Reply{200, R"({"error":"token_expired"})"}, "expired", ""},
        {FakeOAuth::Reply{200, R"({"error":"unsupported_grant_type","error_description":"bad"})"},
         "", "GitHub browser sign-in failed: unsupported_grant_type (bad)"},
        {FakeOAuth::Reply{404, R"({"message":"nope"})"}, "",
         "GitHub browser sign-in failed with HTTP status 404 Not Found"},
        {FakeOAuth::Reply{200, "{}"}, "", "GitHub browser sign-in returned neither a token nor a status"},
        {FakeOAuth::Reply{200, "<html>"}, "", "GitHub returned an invalid browser sign-in response: "},
        {FakeOAuth::Reply{200, R"({"access_token":"granted-token","scope":"repo"})"}, "",
         "GitHub returned an unsupported access-token type"},
        {FakeOAuth::granted("granted-token", "public_repo"), "",
         "GitHub did not grant the required repo permission"},
        {FakeOAuth::granted("unknown-token", "repo"), "",
         "GitHub authentication failed (401 Unauthorized): Bad credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        const auto id = started();
        fake.push_token_reply(c.reply);
        auto result = poll_when_due(id);
        if (c.message.empty()) {
            expect_poll(result, c.status);
        } else {
            ASSERT_FALSE(result);
            // Compared as a prefix, because the message for an unreadable reply goes on with the
            // parser's own text.
            EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message);
        }
        // Failures remove the session just as denied and expired do; only a transport failure,
        // tested further down, leaves it in place.
        EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");
        EXPECT_FALSE(store->entry("github-token")) << "nothing stored";
    }
}

TEST_F(DeviceFlowTest, StartRefusesBadRepliesAndKeepsNoSession) {
    // Starts from a good reply and applies the changes. A null in changes removes the key, so
    // those cases test a missing field and not one that is null.
    auto body = [&](nlohmann::json changes) {
        auto good = nlohmann::json::parse(fake.good_device_code_body());
        for (auto& [key, value] : changes.items()) {
            if (value.is_null()) {
                good.erase(key);
            } else {
                good[key] = value;
            }
        }
        return good.dump();
    };
    const std::string page = "https://" + fake.authority() + "/login/device";
    struct Case {
        FakeOAuth::Reply reply;
        std::string message;
    };
    // An error field fails the start even when the rest of the reply is good. The 500 reply that
    // is not JSON reports the unreadable body, so the body is read before the status is judged.
    // The interval must lie between 1 and 60 seconds; a missing one is refused and gets no
    // default.
    const std::vector<Case> cases = {
        {{200, body({{"error", "unauthorized_client"}, {"error_description", "off"}})},
         "GitHub could not start browser sign-in: unauthorized_client (off)"},
        {{503, "{}"}, "GitHub could not start browser sign-in"},
        {{200, "not json"}, "GitHub returned an invalid device-code response: "},
        {{500, "not json"}, "GitHub returned an invalid device-code response: "},
        {{200, body({{"device_code", nullptr}})}, "GitHub returned an invalid device code"},
        {{200, body({{"user_code", "A\tB"}})}, "GitHub returned an invalid user code"},
        {{200, body({{"verification_uri", page + "/"}})},
         "GitHub returned an unexpected verification URL"},
        {{200, body({{"expires_in", 59}})}, "GitHub returned an invalid device-code lifetime"},
        {{200, body({{"expires_in", 3601}})}, "GitHub returned an invalid device-code lifetime"},
        {{200, body({{"interval", 0}})}, "GitHub returned an invalid polling interval"},
        {{200, body({{"interval", 61}})}, "GitHub returned an invalid polling interval"},
        {{200, body({{"interval", nullptr}})}, "GitHub returned an invalid polling interval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        fake.set_device_code_reply(c.reply);
        auto result = start();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message);
        // The trailing hyphen matters: the messages themselves contain "device-code response" and
        // "device-code lifetime", which a search for the bare word would hit.
        EXPECT_EQ(result.error().message.find("device-code-"), std::string::npos);
    }
    // The start must therefore check the whole reply before it advances the generation. Otherwise
    // a failed attempt would supersede another credential change still in progress.
    EXPECT_EQ(credentials.github_credential_generation().value(), 0u)
        << "a refused start takes no generation";
    // No session was left behind: a good start works at once.
    fake.set_device_code_reply({200, body({{"verification_uri",
                                            "HTTPS://127.0.0.1:" + fake.authority().substr(10) +
                                                "/login/device"}})});
    auto accepted = start();
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(accepted->verification_uri.substr(0, 8), "HTTPS://") << "passed on as received";
}

TEST_F(DeviceFlowTest, OneSessionAtATimeUntilItsDeadline) {
    // Sixty seconds is the shortest lifetime the start accepts, so a single step of the clock
    // reaches the deadline.
    fake.set_device_code_reply(FakeOAuth::Reply{200, fake.good_device_code_body(60, 5)});
    const auto first = started();
    EXPECT_EQ(start().error().message, "A GitHub browser sign-in is already in progress");
    // Exactly the lifetime and not a moment more: at the deadline itself the session already
    // counts as over, and a new start may replace it.
    advance_ms(60'000);
    fake.set_device_code_reply(FakeOAuth::Reply{200, fake.good_device_code_body(60, 5)});
    const auto second = started();
    EXPECT_NE(first, second);
    EXPECT_EQ(poll(first).error().message, "The GitHub browser sign-in is no longer active");
    expect_poll(poll(second), "pending", 5);
    advance_ms(60'000);
    // A session that ran out and is polled before any new start reports expired as a status and
    // not as an error.
    expect_poll(poll(second), "expired");
    EXPECT_EQ(fake.token_requests(), 0) << "the local deadline needs no request";
}

// The window loads its page again when the web process ends; the session that page left is
// polled by no one, and the next page's start takes its place.
TEST_F(DeviceFlowTest, AStartFromAnotherPageReplacesTheSessionThatPageLeft) {
    // The page id marks which page owns the session. It is not needed for polling, which goes by
    // the session id alone.
    const auto left = start(Purpose::connect, "page-a");
    ASSERT_TRUE(left) << left.error().message;
    // Neither a different purpose nor a missing page id takes over a session; only another page's
    // id does.
    for (const std::optional<std::string>& page : {std::optional<std::string>("page-a"), std::optional<std::string>()}) {
        EXPECT_EQ(start(Purpose::delete_repositories, page).error().message,
                  "A GitHub browser sign-in is already in progress")
            << "the same page, or a caller that names none, waits for the session";
    }
    const auto taken = start(Purpose::delete_repositories, "page-b");
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(taken->purpose, Purpose::delete_repositories);
    EXPECT_EQ(poll(left->session_id).error().message, "The GitHub browser sign-in is no longer active");
    // Ownership moved with the takeover, so page-b is now held to the same rule as page-a was.
    EXPECT_EQ(start(Purpose::connect, "page-b").error().message,
              "A GitHub browser sign-in is already in progress");
    // Frees the single place, so that page-b can start again for the second half of the test.
    ASSERT_TRUE(cancel_device_flow_session(flow, taken->session_id));

    // A poll of the ended page still talking to GitHub stores nothing once the session is taken,
    // even when GitHub grants the token; the new page's sign-in completes.
    const auto earlier = start(Purpose::connect, "page-b");
    ASSERT_TRUE(earlier) << earlier.error().message;
    fake.push_token_reply(FakeOAuth::granted("other-token", "repo"));
    // Holds requests back inside the fake. The clock is moved before the thread starts, so the
    // poll is due and really sends its request.
    fake.close_gate();
    advance_ms(1000);
    auto in_flight = std::async(std::launch::async, [&] { return poll(earlier->session_id); });
    // Without this wait the next start could run before the poll has sent anything, and the poll
    // would then find its session already gone.
    ASSERT_TRUE(fake.wait_for_held_requests(1));
    const auto next = start(Purpose::connect, "page-c");
    ASSERT_TRUE(next) << next.error().message;
    // Must come before get(), which would otherwise wait for a reply that is still held back.
    fake.open_gate();
    expect_poll(in_flight.get(), "cancelled");
    EXPECT_FALSE(store->entry("github-token"));
    // Queued only after the held poll has finished, so that poll cannot use up the reply meant for
    // page-c.
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    expect_poll(poll_when_due(next->session_id), "completed", std::nullopt, "octocat");
    EXPECT_EQ(store->entry("github-token"), "granted-token");
}

TEST_F(DeviceFlowTest, ATransportFailureKeepsTheSessionAndItsInterval) {
    const auto id = started();
    // The same session polled through a client whose web host no longer answers.
    auto closed = std::make_unique<FakeOAuth>(std::string(github_oauth_client_id()));
    // Built while the second fake is still alive, because the address is read from it. The reset
    // below closes the port, so the poll fails at the connection and gets no reply.
    GithubClient unreachable{GithubHosts{closed->base_url(), closed->base_url()}, http};
    closed.reset();
    advance_ms(1000);
    // No reply says nothing about the sign-in, so the poll reports pending and waits one more
    // interval.
    expect_poll(poll_github_device_flow(flow, credentials, unreachable, id), "pending", 1);
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    expect_poll(poll_when_due(id), "completed", std::nullopt, "octocat");
}

TEST_F(DeviceFlowTest, CancelBeforeAndDuringAPoll) {
    // An unknown id changes nothing; the right id removes a waiting session.
    auto id = started();
    // Cancelling an id that does not match reports success as well, so the poll below is what
    // proves that the session is still there.
    ASSERT_TRUE(cancel_device_flow_session(flow, "not-" + id));
    expect_poll(poll(id), "pending", 1);
    ASSERT_TRUE(cancel_device_flow_session(flow, id));
    EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");

    struct Case {
        FakeOAuth::Reply reply;
        std::string status;
    };
    // The session is cancelled while the reply is still held back. A pending, slow_down or granted
    // reply is then overruled, and the granted token is not stored. A denial is final by itself
    // and is reported as such.
    const std::vector<Case> cases = {
        {FakeOAuth::pending(), "cancelled"},
        {FakeOAuth::slow_down(3), "cancelled"},
        {FakeOAuth::granted("granted-token", "repo"), "cancelled"},
        {FakeOAuth::denied(), "denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        id = started();
        fake.push_token_reply(c.reply);
        fake.close_gate();
        advance_ms(1000);
        // The lambda captures id by reference. That works because the loop assigns it again only
        // after get() has returned.
        auto in_flight = std::async(std::launch::async, [&] { return poll(id); });
        ASSERT_TRUE(fake.wait_for_held_requests(1));
        // A second poll while the first talks to GitHub sends nothing.
        const int requests = fake.token_requests();
        // The session is marked busy while a poll is talking to GitHub. The second caller is told
        // to wait, so one device code is not sent twice at the same time.
        expect_poll(poll(id), "pending", 1);
        EXPECT_EQ(fake.token_requests(), requests);
        // Must happen before the gate opens; otherwise the poll could finish first and the case
        // would test nothing.
        ASSERT_TRUE(cancel_device_flow_session(flow, id));
        fake.open_gate();
        expect_poll(in_flight.get(), c.status);
        EXPECT_FALSE(store->entry("github-token"));
    }
}

TEST_F(DeviceFlowTest, ANewerCredentialChangeSupersedesThePendingSignIn) {
    const auto id = started();
    // A pasted token stored while the sign-in waits.
    const auto paste = credentials.begin_github_credential_change().value();
    ASSERT_TRUE(credentials.store_github_token("pat-token", GitHubTokenSource::pat, paste));
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    // The token is granted and valid, and still the older action must not overwrite the newer one.
    // The poll reports an error here, not the status cancelled, and the session ends.
    auto result = poll_when_due(id);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "This GitHub credential change was superseded by a newer action");
    EXPECT_EQ(store->entry("github-token"), "pat-token");
    EXPECT_EQ(store->entry("github-token-source"), "pat");
    EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");
}

TEST_F(DeviceFlowTest, DeletionAuthorizationMustComeFromTheConnectedAccount) {
    // No primary token yet.
    auto id = started(Purpose::delete_repositories);
    EXPECT_EQ(credentials.github_credential_generation().value(), 0u) << "deletion takes it as is";
    // The scope is right, but with no primary token there is no connected account to compare with,
    // so the authorization is refused.
    fake.push_token_reply(FakeOAuth::granted("granted-token", "delete_repo"));
    EXPECT_EQ(poll_when_due(id).error().message, "No GitHub access token is configured");

    // Planted straight in the store to stand for a connected account. The fake knows this token as
    // OctoCat.
    store->put("github-token", "pat-token");
    store->put("github-token-source", "oauth");
    id = started(Purpose::delete_repositories);
    // The grant is valid but belongs to another account, and the message names both logins.
    fake.push_token_reply(FakeOAuth::granted("other-token", "delete_repo"));
    EXPECT_EQ(poll_when_due(id).error().message,
              "Deletion authorization used GitHub account someone, but Vantorel is connected as "
              "OctoCat");
    EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");

    id = started(Purpose::delete_repositories);
    fake.push_token_reply(FakeOAuth::granted("granted-token", "repo"));
    EXPECT_EQ(poll_when_due(id).error().message,
              "GitHub did not grant the required delete_repo permission");

    id = started(Purpose::delete_repositories);
    // The new token logs in as octocat and the primary one as OctoCat. That counts as the same
    // account, so the logins are compared without regard to letter case. The primary token stays
    // and the deletion token is added beside it.
    fake.push_token_reply(FakeOAuth::granted("granted-token", "delete_repo"));
    expect_poll(poll_when_due(id), "completed", std::nullopt, "octocat");
    EXPECT_EQ(store->entries(), (std::map<std::string, std::string>{
                                    {"github-token", "pat-token"},
                                    {"github-token-source", "oauth"},
                                    {"github-delete-token", "granted-token"}}));

    // A clear after a deletion sign-in began makes its store fail.
    id = started(Purpose::delete_repositories);
    // A deletion sign-in does not advance the generation but remembers the one it found. Any later
    // credential change makes that number old, and the refusal has its own wording, different from
    // the one for connecting.
    ASSERT_TRUE(credentials.begin_github_credential_change());
    fake.push_token_reply(FakeOAuth::granted("granted-token", "delete_repo"));
    EXPECT_EQ(poll_when_due(id).error().message,
              "This GitHub deletion authorization was superseded by an account change");
}

TEST_F(DeviceFlowTest, DiscardEndsWhateverSessionExists) {
    const auto id = started();
    // Takes no id, unlike cancel, so it also works for a caller that does not know which session
    // is open.
    ASSERT_TRUE(discard_device_flow_session(flow));
    EXPECT_EQ(poll(id).error().message, "The GitHub browser sign-in is no longer active");
    ASSERT_TRUE(discard_device_flow_session(flow)) << "nothing to discard is fine";
}

TEST(DeviceFlowRequestRecords, PurposeAndSessionIdAreReadStrictly) {
    auto start = [](const char* text) {
        return read_device_flow_start_request(json_node_from_value(nlohmann::json::parse(text)));
    };
    // Narrows the result to the purpose and passes a read error on, so the checks below can use
    // value() or test for failure directly.
    auto purpose = [&](const char* text) {
        auto read = start(text);
        return read ? Decoded<Purpose>(read->purpose) : tl::unexpected(read.error());
    };
    EXPECT_EQ(purpose(R"({"purpose":"connect","other":1})").value(), Purpose::connect);
    // A purpose may also be written as an object with its name as the key and null as the value.
    // Together with the array form below, three spellings are read alike.
    EXPECT_EQ(purpose(R"({"purpose":{"delete-repositories":null}})").value(),
              Purpose::delete_repositories);
    EXPECT_EQ(purpose(R"(["connect"])").value(), Purpose::connect);
    EXPECT_FALSE(purpose(R"({"purpose":"Connect"})"));
    EXPECT_FALSE(purpose(R"({})"));
    // The page id is optional: null and a missing key both mean that the caller names no page,
    // while a value of another type is an error and is not ignored.
    EXPECT_EQ(start(R"({"purpose":"connect","pageId":"p-1"})")->page_id, "p-1");
    EXPECT_EQ(start(R"({"purpose":"connect","pageId":null})")->page_id, std::nullopt);
    EXPECT_EQ(start(R"({"purpose":"connect"})")->page_id, std::nullopt);
    EXPECT_FALSE(start(R"({"purpose":"connect","pageId":7})"));
    EXPECT_FALSE(start(R"(["connect","p-1"])")) << "the array form holds the purpose alone";
    auto session = [](const char* text) {
        return read_device_flow_session_request(json_node_from_value(nlohmann::json::parse(text)));
    };
    // The reader takes any text as an id, even one that is not a UUID. Whether it belongs to a
    // session is decided later, when it is compared with the open one.
    EXPECT_EQ(session(R"({"sessionId":"abc","x":null})").value(), "abc");
    EXPECT_EQ(session(R"(["abc"])").value(), "abc");
    EXPECT_FALSE(session(R"({"sessionId":5})"));
    EXPECT_FALSE(session(R"({})"));
}

}  // namespace
}  // namespace vantorel
