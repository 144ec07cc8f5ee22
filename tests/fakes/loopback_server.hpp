// A cpp-httplib server on 127.0.0.1, on a port the system picks, with its accept loop on a thread
// of its own. The fakes of the peers the core talks to are built on it.
#pragma once

#include <memory>
#include <thread>

namespace httplib {
class Server;
}

namespace vantorel::testing {

class LoopbackServer {
public:
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Where the owner registers its handlers before `start`.
    httplib::Server& routes() { return *server_; }
    // Binds a loopback port and returns once the accept loop runs: a stop requested before that
    // would be lost and the stop would wait forever. Throws when no port can be bound.
    void start(const char* what);
    // Ends the accept loop and joins its thread; the owner calls it before its own state goes.
    void stop();
    int port() const { return port_; }

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace vantorel::testing
