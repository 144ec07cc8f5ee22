// The repository listing of an account with 5,000 repositories (50 GraphQL pages) against the
// loopback fake GitHub, through fetch_repository_inventory, against its baseline: the same 50
// page requests, each on a connection of its own (as a request that changes something goes out).
// The two run in alternating rounds so that a busy neighbour slows both alike; each reports the
// connections its pages came on, and the closing line is the ratio of their mean times.
//
// Over loopback a connection costs a TCP handshake only; against GitHub each one also pays TLS
// and the round trips of both, which this measures nothing of.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fakes/fake_github.hpp"
#include "github/client.hpp"
#include "github/inventory.hpp"
#include "platform/http.hpp"
#include "ratio_reporter.hpp"

namespace {

using nlohmann::json;

constexpr int kRepositories = 5000;
constexpr const char* kToken = "bench-token";

struct Fixture {
    vantorel::testing::FakeGithub fake{kToken};
    std::shared_ptr<vantorel::HttpClient> http;
    std::shared_ptr<vantorel::GithubClient> client;

    Fixture() {
        std::vector<json> nodes;
        for (int i = 0; i < kRepositories; ++i) {
            const std::string name = "repo-" + std::to_string(i);
            nodes.push_back({{"name", name}, {"description", "A repository of the bench"},
                             {"isPrivate", i % 2 == 0}, {"isArchived", false}, {"isFork", false},
                             {"diskUsage", i}, {"stargazerCount", i % 7}, {"issues", {{"totalCount", i % 5}}},
                             {"pushedAt", "2026-02-01T10:00:00Z"}, {"url", "https://github.com/octo/" + name},
                             {"homepageUrl", nullptr}, {"primaryLanguage", {{"name", "C++"}, {"color", "#f34b7d"}}}});
        }
        fake.serve_repositories("octo", std::move(nodes), 100);
        auto made = vantorel::HttpClient::create();
        if (made) {
            http = *made;
            client = std::make_shared<vantorel::GithubClient>(
                vantorel::GithubHosts{fake.base_url(), fake.base_url()}, http);
        }
    }

    // The connections the GraphQL requests since the last call came on.
    double connections() {
        std::set<int> seen;
        for (const auto& request : fake.requests()) {
            if (request.path == "/graphql") seen.insert(request.connection);
        }
        fake.forget_requests();
        return static_cast<double>(seen.size());
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

// Runs `listing` once an iteration (it answers a failure, or none) and reports the connections
// its pages came on.
template <class Listing>
void measure(benchmark::State& state, Listing listing) {
    Fixture& f = fixture();
    if (!f.client) {
        state.SkipWithError("no HTTP client");
        return;
    }
    f.connections();
    for (auto _ : state) {
        if (std::optional<std::string> failure = listing(f)) {
            state.SkipWithError(failure->c_str());
            return;
        }
    }
    state.counters["connections"] = benchmark::Counter(f.connections(), benchmark::Counter::kAvgIterations);
}

void BM_listing(benchmark::State& state) {
    measure(state, [](Fixture& f) -> std::optional<std::string> {
        auto inventory = vantorel::fetch_repository_inventory(*f.client, kToken);
        if (!inventory) return inventory.error().message;
        if (inventory->repos.size() != kRepositories) return "a short listing";
        benchmark::DoNotOptimize(inventory);
        return std::nullopt;
    });
}

// The baseline: the pages' own requests, each sent on a connection opened for it and closed after.
void BM_pages_on_fresh_connections(benchmark::State& state) {
    measure(state, [](Fixture& f) -> std::optional<std::string> {
        std::optional<std::string> cursor;
        for (int page = 0; page < kRepositories / 100; ++page) {
            vantorel::HttpRequest request;
            request.method = "POST";
            request.effect = vantorel::HttpEffect::changes;
            request.url = f.fake.base_url() + "/graphql";
            request.response_limit = 64u << 20;
            request.headers = {{"authorization", std::string("Bearer ") + kToken},
                               {"content-type", "application/json"},
                               {"user-agent", std::string(vantorel::github_user_agent)}};
            request.omitted_headers = {"Accept"};
            request.body = vantorel::repository_page_body(cursor, true);
            auto response = f.http->send(request);
            if (!response) return response.error().message;
            if (response->status != 200) return "a failed page";
            auto envelope = vantorel::read_graphql_envelope(response->body);
            if (!envelope || !envelope->data) return "an unreadable page";
            cursor = envelope->data->end_cursor;
        }
        return std::nullopt;
    });
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vantorel::bench::RatioReporter reporter;
    for (int round = 0; round < 3; ++round) {
        benchmark::RegisterBenchmark("BM_pages_on_fresh_connections", BM_pages_on_fresh_connections)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
        benchmark::RegisterBenchmark("BM_listing", BM_listing)->Unit(benchmark::kMillisecond)->MinTime(1.0);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double baseline = reporter.mean("BM_pages_on_fresh_connections");
    const double listing = reporter.mean("BM_listing");
    if (baseline > 0) std::printf("listing / pages on fresh connections: %.3f\n", listing / baseline);
    benchmark::Shutdown();
    return 0;
}
