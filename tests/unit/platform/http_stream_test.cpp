/*
 * Streams bodies from a local feed through HttpClient and checks what reaches the two callbacks.
 * stream() records heads and chunks next to the final result, so a test can tell a failure before
 * the body from one in the middle of it. The order that counts is one head first, then the chunks,
 * and the head callback can end the transfer by returning an error.
 */
#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_update_feed.hpp"

namespace vantorel {
namespace {

using testing::FakeArtifact;
using testing::FakeUpdateFeed;

struct Streamed {
    Result<HttpStreamHead> head;
    std::vector<HttpStreamHead> heads;
    std::string body;
    int chunks = 0;
};

Streamed stream(const FakeUpdateFeed& feed, const std::string& path, std::uint64_t limit,
                Status head_answer = {}) {
    auto client = HttpClient::create();
    EXPECT_TRUE(client);
    Streamed out;
    HttpStreamRequest request;
    request.url = feed.base_url() + path;
    request.headers = {{"Accept", "application/octet-stream"}};
    request.byte_limit = limit;
    out.head = (*client)->stream_get(
        request,
        [&](const HttpStreamHead& head) {
            out.heads.push_back(head);
            // Success by default; a test passes a failure to refuse the response once its head is
            // known.
            return head_answer;
        },
        [&](std::string_view chunk) -> Status {
            EXPECT_EQ(out.heads.size(), 1u) << "a chunk before the head";
            out.body.append(chunk);
            ++out.chunks;
            return {};
        });
    return out;
}

TEST(HttpStream, HandsOverTheBodyInOrderWithTheStatedLength) {
    FakeUpdateFeed feed;
    std::string bytes;
    // Because 7 is odd, the pattern runs through all 256 byte values: i = 37 gives 259, stored as
    // 3. The first byte is NUL, so a body treated as a C string would come out empty.
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>(i * 7);
    feed.set_artifact("/with-length", FakeArtifact{bytes, 200, true, 1000});
    feed.set_artifact("/chunked", FakeArtifact{bytes, 200, false, 1000});
    feed.set_artifact("/plus-length", FakeArtifact{"", 204, true, 0});

    for (const char* path : {"/with-length", "/chunked"}) {
        // The limit equals the body size: exactly 5000 bytes still pass.
        Streamed got = stream(feed, path, bytes.size());
        ASSERT_TRUE(got.head) << path << ": " << got.head.error().message;
        EXPECT_EQ(got.body, bytes) << path;
        EXPECT_GE(got.chunks, 1);
        ASSERT_EQ(got.heads.size(), 1u);
        EXPECT_EQ(got.heads[0].status, 200);
        if (std::string(path) == "/chunked") {
            EXPECT_FALSE(got.heads[0].content_length);
        } else {
            EXPECT_EQ(got.heads[0].content_length, bytes.size());
        }
    }
    // An empty body still gets its head, and no chunk.
    Streamed empty = stream(feed, "/plus-length", 10);
    ASSERT_TRUE(empty.head) << empty.head.error().message;
    ASSERT_EQ(empty.heads.size(), 1u);
    EXPECT_EQ(empty.heads[0].status, 204);
    EXPECT_EQ(empty.chunks, 0);
    const std::vector<std::string> accepts = feed.requests().back().header_values("accept");
    EXPECT_EQ(accepts, std::vector<std::string>{"application/octet-stream"});
    // A compressed reply could make the stated length differ from the bytes handed over, so no
    // encoding may be asked for.
    EXPECT_TRUE(feed.requests().back().header_values("accept-encoding").empty());
}

TEST(HttpStream, TheByteLimitStopsAStatedOrAReceivedExcess) {
    FakeUpdateFeed feed;
    const std::string bytes(4000, 'x');
    feed.set_artifact("/stated", FakeArtifact{bytes, 200, true, 500});
    feed.set_artifact("/received", FakeArtifact{bytes, 200, false, 500});

    // A stated 4000 against a limit of 3999 is refused from the head alone, before a chunk is
    // delivered.
    Streamed stated = stream(feed, "/stated", bytes.size() - 1);
    ASSERT_FALSE(stated.head);
    EXPECT_TRUE(is_http_response_too_large(stated.head.error()));
    EXPECT_EQ(stated.chunks, 0);

    // Without a stated length the excess shows only as bytes arrive, so part of the body may be
    // delivered, up to the limit of 1999.
    Streamed received = stream(feed, "/received", 1999);
    ASSERT_FALSE(received.head);
    EXPECT_TRUE(is_http_response_too_large(received.head.error()));
    EXPECT_LE(received.body.size(), 1999u);
}

TEST(HttpStream, AHeadRefusedByTheCallerDeliversNoBody) {
    FakeUpdateFeed feed;
    feed.set_artifact("/missing-here", FakeArtifact{"not found page", 404, true, 0});
    // A 404 is no error to stream_get by itself: it reaches the head callback, and the caller's
    // own message comes back as the result.
    Streamed refused = stream(feed, "/missing-here", 1000, fail("refused by the caller"));
    ASSERT_FALSE(refused.head);
    EXPECT_EQ(refused.head.error().message, "refused by the caller");
    ASSERT_EQ(refused.heads.size(), 1u);
    EXPECT_EQ(refused.heads[0].status, 404);
    EXPECT_EQ(refused.chunks, 0);

    HttpStreamRequest request;
    // Nothing is expected to listen on port 1 of the local host. The message names the host
    // without port or path.
    request.url = "http://127.0.0.1:1/nothing";
    request.byte_limit = 10;
    auto client = HttpClient::create();
    ASSERT_TRUE(client);
    auto unreachable = (*client)->stream_get(request, [](const HttpStreamHead&) -> Status { return {}; },
                                             [](std::string_view) -> Status { return {}; });
    ASSERT_FALSE(unreachable);
    EXPECT_TRUE(unreachable.error().message.starts_with("The GET request to 127.0.0.1 failed: "))
        << unreachable.error().message;
}

}  // namespace
}  // namespace vantorel
