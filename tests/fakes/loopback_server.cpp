#include "fakes/loopback_server.hpp"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <string>

namespace vantorel::testing {

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {
    // An answer's head and body go out as separate writes; without this the body of every answer
    // on a kept connection would wait for the client's delayed acknowledgement of the head (some
    // 40 ms), which no real server makes a client wait.
    server_->set_tcp_nodelay(true);
}

LoopbackServer::~LoopbackServer() { stop(); }

void LoopbackServer::start(const char* what) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error(std::string(what) + " could not bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void LoopbackServer::stop() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

}  // namespace vantorel::testing
