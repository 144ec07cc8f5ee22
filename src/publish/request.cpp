/*
 * Turns the page's publish request from JSON into a struct, checks it, and writes the result back
 * as JSON. Decoding settles only the form of the values; the rules for name, description and
 * snapshot id are applied by a separate validation, so a decoded request is not yet a valid one.
 */
#include "publish/request.hpp"

#include "base/text.hpp"
#include "ipc/requests.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

// The order is tied to the switch in read_publish_request, which picks the member by index:
// swapping two entries here alone would store values in the wrong members.
constexpr RecordField publish_fields[] = {
    {"rootId", false},      {"folder", false},
    {"name", false},        {"description", false},
    {"isPrivate", false},   {"useExistingRepository", false},
    {"overrideRisks", false}, {"scanSnapshot", false}};
constexpr RecordShape publish_shape{"PublishRequest", publish_fields, 8};

constexpr std::size_t description_limit = 350;
constexpr std::size_t name_limit = 100;

}  // namespace

Decoded<PublishRequest> read_publish_request(const JsonNode& node) {
    PublishRequest request;
    auto done = read_record(node, publish_shape,
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        switch (index) {
            case 0: return store_decoded(read_string(value), request.root_id);
            case 1: return store_decoded(read_folder_name(value), request.folder);
            case 2: return store_decoded(read_string(value), request.name);
            case 3: return store_decoded(read_string(value), request.description);
            case 4: return store_decoded(read_bool(value), request.is_private);
            case 5: return store_decoded(read_bool(value), request.use_existing_repository);
            case 6: return store_decoded(read_bool(value), request.override_risks);
            default: return store_decoded(read_string(value), request.scan_snapshot);
        }
    });
    if (!done) return tl::unexpected(done.error());
    return request;
}

OrderedJson to_json(const PublishResult& result) {
    OrderedJson out = OrderedJson::object();
    out["ok"] = result.ok;
    out["url"] = result.url;
    out["steps"] = result.steps;
    return out;
}

const FixedPattern& repository_name_pattern() {
    static const FixedPattern pattern("^[A-Za-z0-9_.-]+$");
    return pattern;
}

// The range spans Git's SHA-1 ids of 40 hex digits and its SHA-256 ids of 64; upper-case digits do
// not match.
const FixedPattern& snapshot_id_pattern() {
    static const FixedPattern pattern("^(?:commit|tree):[0-9a-f]{40,64}$");
    return pattern;
}

Status validate_publish_request(const PublishRequest& request) {
    // Only this copy is trimmed; the request keeps its name as it was sent.
    const std::string name = trim_unicode_whitespace(request.name);
    if (name.empty() || name.size() > name_limit || name == "." || name == ".." ||
        !repository_name_pattern().matches_whole(name)) {
        return fail(
            "Repository names must be 1-100 characters using letters, numbers, dots, hyphens, or "
            "underscores");
    }
    // Counted in characters, not bytes: an "é" counts once though UTF-8 stores it in two bytes.
    // The name above can use bytes, since its pattern admits only ASCII.
    if (scalar_count(request.description) > description_limit) {
        return fail("Repository descriptions cannot exceed 350 characters");
    }
    if (!snapshot_id_pattern().matches_whole(request.scan_snapshot)) {
        return fail("The reviewed safety snapshot is missing or invalid");
    }
    return {};
}

std::string append_cleanup_failure(std::string error, Status cleanup) {
    if (cleanup) return error;
    return join_sentences(std::move(error), "Cleanup also failed: " + cleanup.error().message);
}

std::vector<std::string> collect_origin_remotes(std::vector<GitRemote> remotes) {
    std::vector<std::string> urls;
    for (GitRemote& remote : remotes) {
        if (remote.name == "origin") urls.push_back(std::move(remote.url));
    }
    return urls;
}

}  // namespace vantorel
