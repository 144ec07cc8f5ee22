// A loopback stand-in for GitHub's device-flow endpoints (POST /login/device/code and
// POST /login/oauth/access_token) and for GET /user, on 127.0.0.1 with a port of its own.
//
// It checks what it receives: the method, the accept, content-type and user-agent headers, and
// the form body field by field in its fixed order, the client identifier, a device code it handed out
// and the grant type. A request that fails a check is answered 400 with the error code
// "fake_rejected" and recorded in problems(), so a test sees both.
//
// Token replies are scripted in order; with none left it answers authorization_pending. A gate
// can hold token replies back until the test releases it, to make a poll "in flight".
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/loopback_server.hpp"

namespace httplib {
class Server;
}

namespace vantorel::testing {

class FakeOAuth {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };
    struct Received {
        std::string path;
        std::string body;
        std::string authorization;
        // The client's port of the connection the request came on: equal for requests that share one.
        int connection = 0;
    };

    // `client_id` is the identifier the requests must carry.
    explicit FakeOAuth(std::string client_id);
    ~FakeOAuth();
    FakeOAuth(const FakeOAuth&) = delete;
    FakeOAuth& operator=(const FakeOAuth&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base_url() const;
    // "127.0.0.1:PORT", the host the verification page must name.
    std::string authority() const;

    // The next device-code reply; the default is a good one (see good_device_code_body).
    void set_device_code_reply(Reply reply);
    // A successful device-code reply with a fresh device code, expires_in and interval.
    std::string good_device_code_body(std::uint64_t expires_in = 900, std::uint64_t interval = 1);

    void push_token_reply(Reply reply);
    static Reply pending();
    static Reply slow_down(int interval = -1);  // -1: no interval field
    static Reply denied();
    static Reply expired();
    static Reply granted(const std::string& token, const std::string& scope);

    // GET /user answers {"login": login} for "Bearer <token>", 401 otherwise.
    void set_login(const std::string& token, const std::string& login);

    // Token replies wait while the gate is closed; waiting_token_requests() counts them.
    void close_gate();
    void open_gate();
    int waiting_token_requests() const;
    // Blocks until `count` token requests are held at the closed gate (bounded wait).
    bool wait_for_held_requests(int count);

    std::vector<Received> received() const;
    int token_requests() const;
    std::vector<std::string> problems() const;

private:
    void check(bool condition, const std::string& problem, bool& ok);

    std::string client_id_;
    LoopbackServer server_;

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<Reply> device_code_reply_;
    std::deque<Reply> token_replies_;
    std::map<std::string, std::string> logins_;
    std::vector<std::string> handed_out_codes_;
    std::vector<Received> received_;
    std::vector<std::string> problems_;
    int token_requests_ = 0;
    int held_ = 0;
    bool gate_closed_ = false;
    int next_code_ = 1;
};

}  // namespace vantorel::testing
