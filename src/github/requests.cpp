/*
 * Turns the JSON arguments of the repository commands into typed requests, and the command results
 * back into JSON. Each reader hands its node, a shape table and a callback to read_record, which
 * matches keys or array positions to the table and calls back with the field's index; the callback
 * stores the value in a local request. That request is returned only when the whole record was
 * read, so a half-filled one is dropped together with the error. Owner, name and texts are checked
 * here for their JSON type only, not for their content.
 */
#include "github/requests.hpp"

namespace vantorel {

namespace {

// The position in a table is the index the callback receives, and also the order of the array
// form. Moving an entry means changing the index tests in the matching reader.
constexpr RecordField visibility_fields[] = {{"owner", false}, {"name", false}, {"isPrivate", false}};
constexpr RecordShape visibility_shape{"VisibilityRequest", visibility_fields, 3};
constexpr RecordField archive_fields[] = {{"owner", false}, {"name", false}, {"archived", false}};
constexpr RecordShape archive_shape{"ArchiveRequest", archive_fields, 3};
constexpr RecordField issue_request_fields[] = {{"owner", false}, {"name", false}, {"title", false}, {"body", false}};
constexpr RecordShape issue_shape{"CreateIssueRequest", issue_request_fields, 4};
// The true marks `local` as optional: an object may leave it out or give null, and both end as an
// empty optional.
constexpr RecordField delete_fields[] = {{"owner", false}, {"name", false}, {"local", true}};
// The array form must carry `local` too (null allowed).
constexpr RecordShape delete_shape{"DeleteRepoRequest", delete_fields, 3};

// On a wrong type the slot keeps its old value and the error goes back through read_record
// unchanged in type.
Decoded<void> assign_string(std::string& slot, const JsonNode& value) {
    auto text = read_string(value);
    if (!text) return tl::unexpected(text.error());
    slot = std::move(*text);
    return {};
}

Decoded<void> assign_bool(bool& slot, const JsonNode& value) {
    auto flag = read_bool(value);
    if (!flag) return tl::unexpected(flag.error());
    slot = *flag;
    return {};
}

// Serves both records made of owner, name and one boolean; the member pointer selects where index
// 2 is stored.
template <class Request>
Decoded<Request> read_flag_request(const JsonNode& node, const RecordShape& shape,
                                   bool Request::*flag) {
    Request request;
    auto done = read_record(node, shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) return assign_string(request.owner, value);
        if (index == 1) return assign_string(request.name, value);
        return assign_bool(request.*flag, value);
    });
    if (!done) return tl::unexpected(done.error());
    return request;
}

}  // namespace

Decoded<VisibilityRequest> read_visibility_request(const JsonNode& node) {
    return read_flag_request(node, visibility_shape, &VisibilityRequest::is_private);
}

Decoded<ArchiveRequest> read_archive_request(const JsonNode& node) {
    return read_flag_request(node, archive_shape, &ArchiveRequest::archived);
}

Decoded<CreateIssueRequest> read_create_issue_request(const JsonNode& node) {
    CreateIssueRequest request;
    auto done = read_record(node, issue_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        switch (index) {
            case 0: return assign_string(request.owner, value);
            case 1: return assign_string(request.name, value);
            case 2: return assign_string(request.title, value);
            default: return assign_string(request.body, value);
        }
    });
    if (!done) return tl::unexpected(done.error());
    return request;
}

Decoded<DeleteRepoRequest> read_delete_repo_request(const JsonNode& node) {
    DeleteRepoRequest request;
    auto done = read_record(node, delete_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) return assign_string(request.owner, value);
        if (index == 1) return assign_string(request.name, value);
        // A null was already skipped by read_record, so this line sees only values that are
        // present.
        auto local = read_optional_local_project_request(value);
        if (!local) return tl::unexpected(local.error());
        request.local = std::move(*local);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return request;
}

OrderedJson to_json(const CreatedIssue& issue) {
    OrderedJson out = OrderedJson::object();
    out["number"] = issue.number;
    out["url"] = issue.url;
    return out;
}

OrderedJson to_json(const RepositoryDeletionResult& result) {
    OrderedJson out = OrderedJson::object();
    // Any status other than deleted is written as "reauthorization-required".
    out["status"] = result.status == RepositoryDeletionStatus::deleted ? "deleted"
                                                                       : "reauthorization-required";
    // Set before the loop so that no removed remotes gives [] and not a null or a lacking key.
    out["removedRemotes"] = OrderedJson::array();
    for (const std::string& remote : result.removed_remotes) out["removedRemotes"].push_back(remote);
    out["warning"] = optional_json(result.warning);
    out["authorizationMessage"] = optional_json(result.authorization_message);
    return out;
}

}  // namespace vantorel
