/*
 * Answers every GET on a loopback server from one catch-all route: the feed document at its fixed
 * path, otherwise the artifact stored under the exact request path, or 404. Each request is
 * recorded before it is answered, so the ones that got a 404 count too. The handler runs on the
 * server's threads while the test calls the setters and getters, so one mutex guards the feed, the
 * artifacts and the record.
 */
#include "fakes/fake_update_feed.hpp"

#include <httplib.h>

#include <algorithm>
#include <memory>

namespace vantorel::testing {

FakeUpdateFeed::FakeUpdateFeed() {
    server_.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        requests_.push_back(record_request(req));
        if (req.path == "/updates/latest.json") {
            res.status = feed_status_;
            res.set_content(feed_, "application/json");
            return;
        }
        auto found = artifacts_.find(req.path);
        if (found == artifacts_.end()) {
            res.status = 404;
            return;
        }
        // The content providers below run after this handler has returned, so they share ownership
        // of a copy. Sending then needs no lock, and a later set_artifact does not change an
        // answer under way.
        auto artifact = std::make_shared<FakeArtifact>(found->second);
        lock.unlock();
        res.status = artifact->status;
        if (artifact->bytes.empty()) {
            res.set_content("", "application/octet-stream");
            return;
        }
        const std::size_t piece = artifact->piece == 0 ? artifact->bytes.size() : artifact->piece;
        if (artifact->send_length) {
            res.set_content_provider(
                artifact->bytes.size(), "application/octet-stream",
                [artifact, piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    // A 10-byte artifact with piece 4 goes out as 4, 4 and 2 bytes, one call for
                    // each offset.
                    const std::size_t count = std::min(piece, artifact->bytes.size() - offset);
                    return sink.write(artifact->bytes.data() + offset, count);
                });
        } else {
            res.set_chunked_content_provider(
                "application/octet-stream", [artifact, piece](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= artifact->bytes.size()) {
                        sink.done();
                        return true;
                    }
                    const std::size_t count = std::min(piece, artifact->bytes.size() - offset);
                    return sink.write(artifact->bytes.data() + offset, count);
                });
        }
    });
    server_.start("the fake update feed");
}

// The server is the first member and so is destroyed last; stopping it here ends the handler's use
// of the mutex and maps before they go.
FakeUpdateFeed::~FakeUpdateFeed() { server_.stop(); }

std::string FakeUpdateFeed::base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void FakeUpdateFeed::set_feed(std::string body, int status) {
    std::lock_guard lock(mutex_);
    feed_ = std::move(body);
    feed_status_ = status;
}

void FakeUpdateFeed::set_artifact(const std::string& path, FakeArtifact artifact) {
    std::lock_guard lock(mutex_);
    artifacts_[path] = std::move(artifact);
}

std::vector<ReceivedRequest> FakeUpdateFeed::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t FakeUpdateFeed::artifact_requests() const {
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const ReceivedRequest& request : requests_) {
        if (request.path != "/updates/latest.json") ++count;
    }
    return count;
}

}  // namespace vantorel::testing
