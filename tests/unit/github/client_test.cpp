// The HTTPS client, the GitHub hosts, and the GitHub client's headers and error sentences, against
// real loopback servers.
#include <cstdlib>
#include <optional>
#include <thread>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "fakes/fake_github.hpp"
#include "github/client.hpp"
#include "github/hosts.hpp"
#include "platform/http.hpp"

namespace vantorel {
namespace {

using testing::FakeGithub;
using testing::FakeResponse;

// Both base addresses point at the same fake. The check is an EXPECT because GoogleTest's fatal
// assertions cannot be used in a function that returns a value.
GithubClient client_for(const FakeGithub& fake) {
    auto http = HttpClient::create();
    EXPECT_TRUE(http.has_value());
    return GithubClient(GithubHosts{fake.base_url(), fake.base_url()}, *http);
}

// A plain loopback server that records the requests it gets.
class Recorder {
public:
    // The port is bound before the thread starts, so port_ is already set when the constructor
    // returns and url() can be used at once.
    Recorder() {
        server_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server's own threads while the test reads the counters, so
            // both sides take the same lock.
            std::lock_guard lock(mutex_);
            ++hits_;
            // Once set, the flag stays set, so a later request without the header cannot hide an
            // earlier one that had it.
            authorization_seen_ = authorization_seen_ || req.has_header("Authorization");
            res.set_content("{}", "application/json");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
    }
    // stop() makes the listening call return, and only then can the join finish. Destroying a
    // thread that is still joinable would end the program.
    ~Recorder() {
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    int hits() {
        std::lock_guard lock(mutex_);
        return hits_;
    }
    bool authorization_seen() {
        std::lock_guard lock(mutex_);
        return authorization_seen_;
    }

private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    int hits_ = 0;
    bool authorization_seen_ = false;
};

// Sets a variable for the lifetime of a block, or removes it when the value is null, and restores
// the earlier state at the end. The name is kept as a pointer, so it has to outlive the object;
// the callers pass literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied before the change because setenv may invalidate the pointer. No
        // stored value means the variable was unset, and the destructor then unsets it again.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(GithubHosts, AcceptsHttpsAndLoopbackHttpOnly) {
    struct Case {
        const char* value;
        // The normalized address that should come back, or nullopt when the value has to be
        // refused.
        std::optional<std::string> accepted;
    };
    const Case cases[] = {
        {"https://ghe.example.com/api/v3/", "https://ghe.example.com/api/v3"},
        {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
        {"http://127.1.2.3:9", "http://127.1.2.3:9"},
        {"http://localhost:1234/", "http://localhost:1234"},
        {"http://[::1]:80", "http://[::1]"},
        {"http://0x7f000001:81", "http://127.0.0.1:81"},
        {"http://api.github.com", std::nullopt},
        {"http://128.0.0.1", std::nullopt},
        {"http://127.0.0.1.example.com", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
        {"https://user:pw@api.example.com", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = accept_github_host_override("VANTOREL_GITHUB_API_URL", c.value);
        if (c.accepted) {
            ASSERT_TRUE(result.has_value()) << c.value << ": " << result.error().message;
            EXPECT_EQ(*result, *c.accepted) << c.value;
        } else {
            ASSERT_FALSE(result.has_value()) << c.value;
            // The sentence has to name the variable, so that a user knows which setting to
            // correct.
            EXPECT_NE(result.error().message.find("VANTOREL_GITHUB_API_URL"), std::string::npos);
        }
    }
}

TEST(GithubHosts, DefaultsAndOverridesFromTheEnvironment) {
    {
        // Null clears a value that the surrounding environment may have set, so the defaults are
        // really what is tested.
        ScopedEnv api("VANTOREL_GITHUB_API_URL", nullptr);
        ScopedEnv web("VANTOREL_GITHUB_WEB_URL", nullptr);
        auto hosts = github_hosts_from_environment();
        ASSERT_TRUE(hosts.has_value());
        EXPECT_EQ(hosts->api_base, "https://api.github.com");
        EXPECT_EQ(hosts->web_base, "https://github.com");
    }
    {
        ScopedEnv api("VANTOREL_GITHUB_API_URL", "http://127.0.0.1:5000");
        // The API address is acceptable, so the error can only come from this one. One bad address
        // is enough to refuse the pair.
        ScopedEnv web("VANTOREL_GITHUB_WEB_URL", "http://evil.example.com");
        auto hosts = github_hosts_from_environment();
        ASSERT_FALSE(hosts.has_value());
        EXPECT_EQ(hosts.error().message,
                  "VANTOREL_GITHUB_WEB_URL must be an https URL, or an http URL on a loopback address");
        // Building the client reads the same two variables and puts its own introduction in front
        // of the same sentence.
        auto client = build_github_client();
        ASSERT_FALSE(client.has_value());
        EXPECT_EQ(client.error().message,
                  "Could not initialize the GitHub client: VANTOREL_GITHUB_WEB_URL must be an https "
                  "URL, or an http URL on a loopback address");
    }
}

TEST(HttpClient, BoundsTheReplyBody) {
    FakeGithub fake("t");
    fake.respond("GET", "/big", FakeResponse{200, std::string(5000, 'x'), "text/plain"});
    auto http = HttpClient::create();
    ASSERT_TRUE(http.has_value());
    // The body has 5000 bytes and the limit is 4999, one byte too few. Raising it to exactly 5000
    // below shows that the limit itself is still allowed.
    HttpRequest request{"GET", fake.base_url() + "/big", {}, "", 4999, std::chrono::seconds(10)};
    auto over = (*http)->send(request);
    ASSERT_FALSE(over.has_value());
    // Callers tell this failure from other transport errors through the predicate and need not
    // compare text.
    EXPECT_TRUE(is_http_response_too_large(over.error()));
    request.response_limit = 5000;
    auto fits = (*http)->send(request);
    ASSERT_TRUE(fits.has_value()) << fits.error().message;
    EXPECT_EQ(fits->body.size(), 5000u);
    EXPECT_EQ(fits->status, 200);
    ASSERT_NE(fits->header("content-type"), nullptr);
    EXPECT_EQ(*fits->header("content-type"), "text/plain");
}

TEST(HttpClient, FollowsNoRedirectAwayFromHttps) {
    // Plain http is allowed only for the loopback fakes; a redirect, even to another loopback
    // port, must not be followed, so the authorization never reaches the other server.
    Recorder other;
    FakeGithub fake("secret-token");
    // The target uses the same address but another port, which makes it a different origin.
    fake.respond("GET", "/user", FakeResponse{302, "", "text/plain", {{"Location", other.url("/user")}}});
    GithubClient client = client_for(fake);
    auto request = github_rest_request(client, "GET", HttpEffect::reads, "/user", "secret-token");
    ASSERT_TRUE(request.has_value());
    auto response = client.send(*request);
    ASSERT_FALSE(response.has_value());
    EXPECT_NE(response.error().message.find("GET request to 127.0.0.1 failed"), std::string::npos)
        << response.error().message;
    // The token was in the request's headers, so this makes sure that the error sentence does not
    // carry it along.
    EXPECT_EQ(response.error().message.find("secret-token"), std::string::npos);
    // No contact at all is the stronger claim: even a request without the token would count here.
    EXPECT_EQ(other.hits(), 0);
    EXPECT_FALSE(other.authorization_seen());
    // The fake was asked once, so the refused redirect did not lead to a second attempt either.
    EXPECT_EQ(fake.requests().size(), 1u);
}

// Within the fake's own origin redirects are followed, one hop at a time, by the rules browsers
// keep: 307 and 308 repeat the method and its body, 303 (and 301 or 302 for a POST) turn the
// request into a GET without one. The token goes along on the same origin. A request that
// changes something takes a connection of its own for every hop; one that only asks keeps its.
TEST(HttpClient, FollowsARedirectHopByHopByItsStatus) {
    struct Case {
        std::string method;
        int status;
        std::string then;  // the method at the target
    };
    // The method decides for 301 and 302: POST becomes GET, while DELETE and PATCH stay. With 303
    // PATCH becomes GET, and 307 and 308 change nothing.
    const std::vector<Case> cases = {
        {"DELETE", 307, "DELETE"}, {"PATCH", 308, "PATCH"}, {"POST", 307, "POST"}, {"DELETE", 301, "DELETE"},
        {"PATCH", 302, "PATCH"},   {"POST", 301, "GET"},    {"POST", 302, "GET"},  {"PATCH", 303, "GET"},
        {"GET", 303, "GET"},       {"GET", 308, "GET"},
    };
    FakeGithub fake("tok");
    GithubClient client = client_for(fake);
    for (const Case& c : cases) {
        // The effect is chosen apart from the method, so each row runs both ways, even a GET
        // marked as a change. It may affect the connection and nothing else.
        for (HttpEffect effect : {HttpEffect::reads, HttpEffect::changes}) {
            SCOPED_TRACE(c.method + " " + std::to_string(c.status) +
                         (effect == HttpEffect::changes ? " (a change)" : " (a read)"));
            // Drops what earlier rounds recorded, so entries 0 and 1 below are the two hops of
            // this round.
            fake.forget_requests();
            fake.redirect_next(c.method, "/repos/octo/old", c.status, "/repositories/42");
            fake.respond_next(c.then, "/repositories/42", FakeResponse{200, R"({"moved":true})"});
            auto request = github_rest_request(client, c.method, effect, "/repos/octo/old", "tok");
            ASSERT_TRUE(request.has_value());
            if (c.method != "GET") set_json_body(*request, R"({"archived":true})");
            auto response = client.send(*request);
            ASSERT_TRUE(response.has_value()) << response.error().message;
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, R"({"moved":true})");
            const auto sent = fake.requests();
            ASSERT_EQ(sent.size(), 2u);
            EXPECT_EQ(sent[1].method, c.then);
            // The body survives exactly when the method does: PATCH with 308 repeats it, and PATCH
            // with 303 arrives as a GET with an empty body.
            EXPECT_EQ(sent[1].body, c.then == c.method ? sent[0].body : "");
            // The content type describes the body and has to disappear together with it.
            EXPECT_EQ(sent[1].header_values("content-type").size(), sent[1].body.empty() ? 0u : 1u);
            // Comparing the whole list also catches a header that was added a second time on the
            // way.
            EXPECT_EQ(sent[1].header_values("authorization"), std::vector<std::string>{"Bearer tok"});
            if (effect == HttpEffect::changes) {
                EXPECT_NE(sent[1].connection, sent[0].connection);
            } else {
                EXPECT_EQ(sent[1].connection, sent[0].connection);
            }
        }
    }
    // The message is evaluated only when the expectation fails, so the first element is not read
    // from an empty list.
    EXPECT_TRUE(fake.problems().empty()) << fake.problems()[0];
}

TEST(HttpClient, FollowsAtMostFiveRedirects) {
    FakeGithub fake("tok");
    GithubClient client = client_for(fake);
    for (int redirects : {5, 6}) {
        SCOPED_TRACE(redirects);
        fake.forget_requests();
        // The number of redirects is part of the path, so replies scripted for one round cannot
        // serve the other.
        const std::string chain = "/chain-" + std::to_string(redirects) + "/";
        for (int hop = 0; hop < redirects; ++hop) {
            fake.redirect_next("GET", chain + std::to_string(hop), 307, chain + std::to_string(hop + 1));
        }
        fake.respond_next("GET", chain + std::to_string(redirects), FakeResponse{200, "{}"});
        auto request = github_rest_request(client, "GET", HttpEffect::reads, chain + "0", "tok");
        ASSERT_TRUE(request.has_value());
        auto response = client.send(*request);
        // Both rounds make six requests. With five redirects the sixth request gets the final
        // reply. With six, the sixth answer is one more redirect, from 5 to 6, and that one is not
        // followed.
        EXPECT_EQ(fake.requests().size(), 6u);
        if (redirects == 5) {
            ASSERT_TRUE(response.has_value()) << response.error().message;
            EXPECT_EQ(response->status, 200);
        } else {
            ASSERT_FALSE(response.has_value());
            // The end of the sentence is taken from libcurl itself, so the test keeps matching
            // when the library words it differently.
            EXPECT_EQ(response.error().message,
                      std::string("The GET request to 127.0.0.1 failed: ") + curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS));
        }
    }
    EXPECT_TRUE(fake.problems().empty()) << fake.problems()[0];
}

TEST(HttpClient, ATransportFailureNamesTheHostOnly) {
    auto http = HttpClient::create();
    ASSERT_TRUE(http.has_value());
    // Port 1 of the loopback address: nothing listens there, the connection is refused.
    HttpRequest request{"GET", "http://127.0.0.1:1/x?token=abc",
                        {{"authorization", "Bearer abc"}}, "", 100, std::chrono::seconds(5)};
    auto response = (*http)->send(request);
    ASSERT_FALSE(response.has_value());
    EXPECT_NE(response.error().message.find("GET request to 127.0.0.1 failed"), std::string::npos)
        << response.error().message;
    // The same "abc" is in the query and in the authorization header, so a single search covers
    // both.
    EXPECT_EQ(response.error().message.find("abc"), std::string::npos);
}

TEST(GithubClient, RestRequestsCarryTheCommonHeadersInOrder) {
    FakeGithub fake("tok");
    fake.respond("GET", "/user", FakeResponse{200, R"({"login":"octo"})"});
    GithubClient client = client_for(fake);
    auto request = github_rest_request(client, "GET", HttpEffect::reads, "/user", "tok");
    ASSERT_TRUE(request.has_value());
    // Headers are a list of pairs, so a second value under the same name is added without
    // replacing the first.
    request->headers.emplace_back("accept", "application/vnd.github.html+json");
    auto response = client.send(*request);
    ASSERT_TRUE(response.has_value()) << response.error().message;
    EXPECT_EQ(response->status, 200);
    ASSERT_EQ(fake.requests().size(), 1u);
    const auto accepts = fake.requests()[0].header_values("accept");
    // Both values have to arrive, with the common one ahead of the one added by the caller.
    EXPECT_EQ(accepts, (std::vector<std::string>{"application/vnd.github+json",
                                                 "application/vnd.github.html+json"}));
    EXPECT_TRUE(fake.problems().empty()) << fake.problems()[0];
}

TEST(GithubClient, RefusesATokenWithControlCharactersBeforeSending) {
    FakeGithub fake("tok");
    GithubClient client = client_for(fake);
    // The string with a zero byte needs its length of 4, or it would end after "to". C2 85 is the
    // UTF-8 form of U+0085, a control character beyond ASCII, so a check of single low bytes would
    // miss it.
    for (std::string token : {std::string("tok\r\nX-Injected: 1"), std::string("tok\n"),
                              std::string("to\0k", 4), std::string("tok\t"), std::string("tok\x7f"),
                              std::string("tok\xc2\x85")}) {
        auto request = github_rest_request(client, "GET", HttpEffect::reads, "/user", token);
        ASSERT_FALSE(request.has_value());
        EXPECT_EQ(request.error().message, "The GitHub token contains control characters");
    }
    // The refusal comes while the request is being built, so nothing reached the server.
    EXPECT_TRUE(fake.requests().empty());
}

TEST(GithubClient, StatusTextAndSuccessRange) {
    // The text depends on the number alone. 299 has no registered name, although it still counts
    // as a success below.
    const std::pair<long, const char*> texts[] = {
        {404, "404 Not Found"},
        {422, "422 Unprocessable Entity"},
        {408, "408 Request Timeout"},
        {501, "501 Not Implemented"},
        {503, "503 Service Unavailable"},
        {203, "203 Non-Authoritative Information"},
        {303, "303 See Other"},
        {413, "413 Payload Too Large"},
        {451, "451 Unavailable For Legal Reasons"},
        {299, "299 <unknown status code>"},
        {599, "599 <unknown status code>"},
    };
    for (const auto& [status, text] : texts) EXPECT_EQ(github_status_text(status), text) << status;
    // The values include both ends of the accepted range, and 300 just after the loop is the first
    // number beyond it.
    for (long status : {200L, 204L, 299L}) {
        HttpResponse response{status, {}, ""};
        EXPECT_TRUE(ensure_github_success(response, "X").has_value()) << status;
    }
    auto failed = ensure_github_success(HttpResponse{300, {}, ""}, "GitHub authentication");
    ASSERT_FALSE(failed.has_value());
    // The status appears twice because an empty body offers no message, and the status text fills
    // that place as well.
    EXPECT_EQ(failed.error().message, "GitHub authentication failed (300 Multiple Choices): "
                                      "300 Multiple Choices");
}

TEST(GithubClient, ErrorMessageRules) {
    struct Case {
        const char* name;
        long status;
        std::string content_type;
        std::string body;
        std::string expected;
    };
    // The first detail with a message wins over the top-level one. A blank winner gives the status
    // text, not "Validation Failed", and so does a body of unexpected shape, such as a bare string
    // among the errors. The UTF-16 body is 2 bytes of mark plus 15 characters of 2 bytes, which
    // makes the explicit length 32.
    const Case cases[] = {
        {"top-level message", 404, "application/json", R"({"message":"Not Found"})", "Not Found"},
        {"detail without message skipped", 422, "application/json",
         R"({"message":"Validation Failed","errors":[{"code":"x"},{"message":"name already exists"}]})",
         "name already exists"},
        {"blank detail does not fall back", 422, "application/json",
         R"({"message":"Validation Failed","errors":[{"message":"   "}]})", "422 Unprocessable Entity"},
        {"blanks kept", 403, "application/json", R"({"message":"  spaced  "})", "  spaced  "},
        {"bare string detail unreadable", 422, "application/json",
         R"({"message":"Validation Failed","errors":["oops"]})", "422 Unprocessable Entity"},
        {"array form", 400, "application/json", R"(["from array",null])", "from array"},
        {"nulls absent", 400, "application/json", R"({"message":"m","errors":null,"extra":1})", "m"},
        {"duplicate field unreadable", 400, "application/json", R"({"message":"a","message":"b"})",
         "400 Bad Request"},
        {"empty body", 502, "", "", "502 Bad Gateway"},
        {"html page", 502, "text/html", "<html>bad</html>", "502 Bad Gateway"},
        {"latin-1 charset", 403, "application/json; charset=ISO-8859-1",
         std::string("{\"message\":\"caf\xE9\"}"), "caf\xC3\xA9"},
        {"utf-16 with byte-order mark", 403, "application/json",
         std::string("\xFF\xFE{\0\"\0m\0e\0s\0s\0a\0g\0e\0\"\0:\0\"\0\xE9\0\"\0}\0", 32), "\xC3\xA9"},
        {"unknown label reads utf-8", 403, "application/json; charset=no-such-set",
         R"({"message":"plain"})", "plain"},
    };
    for (const Case& c : cases) {
        HttpResponse response{c.status, {}, c.body};
        // The row with an empty type sends no content-type header at all, which is different from
        // a header with an empty value.
        if (!c.content_type.empty()) response.headers.emplace_back("content-type", c.content_type);
        EXPECT_EQ(github_error_message(response), c.expected) << c.name;
    }
    HttpResponse failed{502, {}, ""};
    EXPECT_EQ(ensure_github_success(failed, "GitHub authentication").error().message,
              "GitHub authentication failed (502 Bad Gateway): 502 Bad Gateway");
}

}  // namespace
}  // namespace vantorel
