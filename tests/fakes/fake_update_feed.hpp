// A fake update feed for the tests: a real HTTP server on 127.0.0.1 (random port) that serves the
// feed document at /updates/latest.json and artifacts at the paths a test gives, and records
// every request it receives.
//
// An artifact is sent with its Content-Length, or without one (chunked); in pieces of a given size
// (each piece flushed on its own) or at once; with any status. A stated length may also be given
// that differs from the bytes, for a server that announces more than a client accepts.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_github.hpp"
#include "fakes/loopback_server.hpp"

namespace vantorel::testing {

struct FakeArtifact {
    std::string bytes;
    int status = 200;
    bool send_length = true;
    std::size_t piece = 0;  // 0: everything in one piece
};

class FakeUpdateFeed {
public:
    FakeUpdateFeed();
    ~FakeUpdateFeed();
    FakeUpdateFeed(const FakeUpdateFeed&) = delete;
    FakeUpdateFeed& operator=(const FakeUpdateFeed&) = delete;

    // "http://127.0.0.1:PORT" and the feed endpoint below it.
    std::string base_url() const;
    std::string endpoint() const { return base_url() + "/updates/latest.json"; }

    void set_feed(std::string body, int status = 200);
    void set_artifact(const std::string& path, FakeArtifact artifact);

    std::vector<ReceivedRequest> requests() const;
    // The requests for anything but the feed document.
    std::size_t artifact_requests() const;

private:
    LoopbackServer server_;
    mutable std::mutex mutex_;
    std::string feed_ = "{}";
    int feed_status_ = 200;
    std::map<std::string, FakeArtifact> artifacts_;
    std::vector<ReceivedRequest> requests_;
};

}  // namespace vantorel::testing
