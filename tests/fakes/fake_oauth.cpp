/*
 * Serves the OAuth device flow on a loopback port: one route hands out device codes, one answers
 * token polls, and /user names the login behind a token. Handlers and test share their state under
 * mutex_. The two form routes record a request, check it strictly, and answer 400 and note a
 * problem if anything differs. A poll that passes then waits while the gate is closed and takes
 * its reply only afterwards, so a test can close the gate, wait for a poll to arrive, queue a
 * reply and open it again.
 */
#include "fakes/fake_oauth.hpp"

#include <httplib.h>

#include <chrono>
#include <utility>

#include <nlohmann/json.hpp>

namespace vantorel::testing {
namespace {

// Turns "a%3Ab+c" into "a:b c". A percent sign with fewer than two characters after it is copied
// as it stands.
std::string form_decode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
            // Skips the two hex digits; the loop's own step moves past the percent sign.
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The body's fields in order, decoded.
std::vector<std::pair<std::string, std::string>> form_fields(const std::string& body) {
    std::vector<std::pair<std::string, std::string>> fields;
    std::size_t start = 0;
    // The comparison includes the end, so an empty body gives one field with an empty name, and
    // "a=1&" gives two fields. The field counts tested below therefore refuse a trailing separator
    // too.
    while (start <= body.size()) {
        auto end = body.find('&', start);
        std::string pair = body.substr(start, end == std::string::npos ? std::string::npos : end - start);
        auto equals = pair.find('=');
        // Splitting comes before decoding, so an encoded "&" or "=" inside a value does not cut
        // it. Only the first "=" separates, and a piece without one becomes a name with an empty
        // value.
        fields.emplace_back(form_decode(pair.substr(0, equals)),
                            equals == std::string::npos ? "" : form_decode(pair.substr(equals + 1)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return fields;
}

std::string error_body(const std::string& code, const std::string& description) {
    return nlohmann::json{{"error", code}, {"error_description", description}}.dump();
}

}  // namespace

// Sets up the three routes and then starts the server. The shared header checks are copied into
// the handlers, because the local lambda is gone once the constructor returns while the handlers
// live on.
FakeOAuth::FakeOAuth(std::string client_id)
    : client_id_(std::move(client_id)) {
    // Needs mutex_ held, as check() writes to problems_. A failed check only clears ok, so the
    // remaining ones still run and every departure is noted.
    auto common_checks = [this](const httplib::Request& request, bool& ok) {
        check(request.get_header_value("Accept") == "application/json",
              request.path + ": accept header is " + request.get_header_value("Accept"), ok);
        check(request.get_header_value("Content-Type") == "application/x-www-form-urlencoded",
              request.path + ": content type is " + request.get_header_value("Content-Type"), ok);
        check(request.get_header_value("User-Agent") == "Vantorel/0.4",
              request.path + ": user agent is " + request.get_header_value("User-Agent"), ok);
        check(!request.has_header("Authorization"),
              request.path + ": an authorization header was sent", ok);
    };

    server_.routes().Post("/login/device/code", [this, common_checks](const httplib::Request& request,
                                                              httplib::Response& response) {
        Reply reply;
        {
            std::unique_lock lock(mutex_);
            received_.push_back(Received{request.path, request.body, "", request.remote_port});
            bool ok = true;
            common_checks(request, ok);
            auto fields = form_fields(request.body);
            // The fields must come in exactly this order and number. Testing the size first keeps
            // the indexing within bounds.
            check(fields.size() == 2 && fields[0].first == "client_id" &&
                      fields[0].second == client_id_ && fields[1].first == "scope" &&
                      (fields[1].second == "repo" || fields[1].second == "delete_repo"),
                  "device-code body is " + request.body, ok);
            if (!ok) {
                response.status = 400;
                response.set_content(error_body("fake_rejected", "the request failed a check"),
                                     "application/json");
                return;
            }
            // A scripted reply is used once, after which fresh codes are handed out again. A code
            // written into such a reply is known to the token route only if
            // good_device_code_body() made it.
            if (device_code_reply_) {
                reply = *device_code_reply_;
                device_code_reply_.reset();
            } else {
                // good_device_code_body() takes mutex_ itself, so the lock is given up first. The
                // reply is a local value and needs no protection after that.
                lock.unlock();
                reply = Reply{200, good_device_code_body()};
            }
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    });

    server_.routes().Post("/login/oauth/access_token", [this, common_checks](const httplib::Request& request,
                                                                     httplib::Response& response) {
        std::unique_lock lock(mutex_);
        received_.push_back(Received{request.path, request.body, "", request.remote_port});
        // Counted before the checks, so token_requests() includes polls that were refused.
        ++token_requests_;
        bool ok = true;
        common_checks(request, ok);
        auto fields = form_fields(request.body);
        bool known_code = false;
        if (fields.size() == 3) {
            // Any code handed out so far is accepted, not just the newest, so polls for an older
            // code still pass.
            for (const auto& code : handed_out_codes_) known_code = known_code || code == fields[1].second;
        }
        check(fields.size() == 3 && fields[0].first == "client_id" &&
                  fields[0].second == client_id_ && fields[1].first == "device_code" &&
                  known_code && fields[2].first == "grant_type" &&
                  fields[2].second == "urn:ietf:params:oauth:grant-type:device_code",
              "token body is " + request.body, ok);
        // Looks at the raw body, because after decoding, a grant type sent with plain colons would
        // look the same as an encoded one.
        check(request.body.find("grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code") !=
                  std::string::npos,
              "the grant type is not form-encoded: " + request.body, ok);
        if (!ok) {
            response.status = 400;
            response.set_content(error_body("fake_rejected", "the request failed a check"),
                                 "application/json");
            return;
        }
        // With the gate open the wait returns without giving up the lock, so the raised count is
        // never seen from outside. Only polls that really stop at the gate are visible to
        // waiting_token_requests().
        ++held_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return !gate_closed_; });
        --held_;
        // Chosen after the gate has opened, so a reply queued while the poll was waiting can still
        // be the one it gets. With nothing queued the poll is told to keep waiting.
        Reply reply = pending();
        if (!token_replies_.empty()) {
            reply = token_replies_.front();
            token_replies_.pop_front();
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    });

    server_.routes().Get("/user", [this](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(mutex_);
        std::string authorization = request.get_header_value("Authorization");
        received_.push_back(Received{request.path, "", authorization, request.remote_port});
        // An unknown token gets a 401 without being noted as a problem, so a test can try a bad
        // token here and still expect an empty list.
        for (const auto& [token, login] : logins_) {
            if (authorization == "Bearer " + token) {
                response.set_content(nlohmann::json{{"login", login}, {"id", 1}}.dump(),
                                     "application/json");
                return;
            }
        }
        response.status = 401;
        response.set_content(R"({"message":"Bad credentials"})", "application/json");
    });

    // A connection serves any number of requests, so a test sees which polls shared one.
    server_.routes().set_keep_alive_max_count(100000);
    server_.start("the fake OAuth endpoints");
}

// Opening the gate first lets waiting polls finish; nothing else would wake them once the test is
// over.
FakeOAuth::~FakeOAuth() {
    open_gate();
    server_.stop();
}

std::string FakeOAuth::base_url() const { return "http://" + authority(); }
std::string FakeOAuth::authority() const { return "127.0.0.1:" + std::to_string(server_.port()); }

// The caller holds mutex_. ok is cleared but never set back to true, so one failure among many
// checks is enough to refuse the request.
void FakeOAuth::check(bool condition, const std::string& problem, bool& ok) {
    if (condition) return;
    problems_.push_back(problem);
    ok = false;
}

void FakeOAuth::set_device_code_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    device_code_reply_ = std::move(reply);
}

// The running number makes each code different, and remembering it is what lets the token route
// accept it later. A test can wrap this body in a reply of its own, with other times, and the code
// stays valid.
std::string FakeOAuth::good_device_code_body(std::uint64_t expires_in, std::uint64_t interval) {
    std::lock_guard lock(mutex_);
    std::string code = "device-code-" + std::to_string(next_code_++);
    handed_out_codes_.push_back(code);
    return nlohmann::json{{"device_code", code},
                          {"user_code", "WDJB-MJHT"},
                          {"verification_uri", "https://" + authority() + "/login/device"},
                          {"expires_in", expires_in},
                          {"interval", interval}}
        .dump();
}

// Replies are used up in the order they were queued, one per poll that passes the checks. After
// the last one, polls get pending() again.
void FakeOAuth::push_token_reply(Reply reply) {
    std::lock_guard lock(mutex_);
    token_replies_.push_back(std::move(reply));
}

// Sent with status 200, as GitHub does for these errors: the client has to read the body to see
// that no token was granted.
FakeOAuth::Reply FakeOAuth::pending() {
    return Reply{200, error_body("authorization_pending", "The authorization request is still pending.")};
}

// A negative interval leaves the field out, so a client can be tested without a new interval;
// slow_down(10) sends 10, and 0 is sent as well.
FakeOAuth::Reply FakeOAuth::slow_down(int interval) {
    nlohmann::json body{{"error", "slow_down"}, {"error_description", "Too many requests."}};
    if (interval >= 0) body["interval"] = interval;
    return Reply{200, body.dump()};
}

FakeOAuth::Reply FakeOAuth::denied() {
    return Reply{200, error_body("access_denied", "The user has denied your application access.")};
}

FakeOAuth::Reply FakeOAuth::expired() {
    return Reply{200, error_body("expired_token", "The device code has expired.")};
}

FakeOAuth::Reply FakeOAuth::granted(const std::string& token, const std::string& scope) {
    return Reply{200, nlohmann::json{{"access_token", token}, {"token_type", "bearer"}, {"scope", scope}}
                          .dump()};
}

void FakeOAuth::set_login(const std::string& token, const std::string& login) {
    std::lock_guard lock(mutex_);
    logins_[token] = login;
}

void FakeOAuth::close_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = true;
}

// Wakes every waiting poll, and also threads in wait_for_held_requests(), which share the
// condition variable and simply test their count again.
void FakeOAuth::open_gate() {
    std::lock_guard lock(mutex_);
    gate_closed_ = false;
    changed_.notify_all();
}

int FakeOAuth::waiting_token_requests() const {
    std::lock_guard lock(mutex_);
    return held_;
}

// Gives up mutex_ while sleeping so that polls can reach the gate. Returns false if fewer than
// count are there after twenty seconds.
bool FakeOAuth::wait_for_held_requests(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return held_ >= count; });
}

// Returns a copy made under the lock, so a test can go through it while further requests arrive.
std::vector<FakeOAuth::Received> FakeOAuth::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

int FakeOAuth::token_requests() const {
    std::lock_guard lock(mutex_);
    return token_requests_;
}

std::vector<std::string> FakeOAuth::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

}  // namespace vantorel::testing
