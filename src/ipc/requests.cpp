/*
 * Decodes the two project-naming records from a JsonNode and writes them back as JSON objects.
 * Both readers go through read_string_pair, which lets read_record deal with the object and array
 * forms and hands back two strings in field order; the callers then move them into the struct. The
 * optional overloads add only the null case in each direction.
 */
#include "ipc/requests.hpp"

#include <array>

namespace vantorel {

namespace {

// The order is that of the array form and also fixes which string lands in which struct member, so
// ["r1","app/"] gives root_id r1 and folder app.
constexpr std::array<RecordField, 2> local_fields{{{"rootId"}, {"folder"}}};
constexpr std::array<RecordField, 2> repo_fields{{{"owner"}, {"name"}}};

// Both records are two required strings; only their names differ. `second` reads the second.
Decoded<std::array<std::string, 2>> read_string_pair(
    const JsonNode& node, std::string_view name, std::span<const RecordField> fields,
    Decoded<std::string> (*second)(const JsonNode&)) {
    std::array<std::string, 2> values;
    // Neither field is optional and the minimum is 2, so on success both slots have been filled.
    auto done = read_record(node, RecordShape{name, fields, 2},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                auto text = index == 0 ? read_string(value) : second(value);
                                if (!text) return tl::unexpected(text.error());
                                values[index] = std::move(*text);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return values;
}

}  // namespace

// Each pass strips one ending until neither fits: app/./ becomes app/. and then app. The size
// checks keep back() off an empty string and leave / and /. as they are, so trimming never turns a
// non-empty name into an empty one.
Decoded<std::string> read_folder_name(const JsonNode& node) {
    auto text = read_string(node);
    if (!text) return text;
    std::string& folder = *text;
    for (;;) {
        if (folder.size() > 1 && folder.back() == '/') {
            folder.pop_back();
        } else if (folder.size() > 2 && folder.ends_with("/.")) {
            folder.resize(folder.size() - 2);
        } else {
            return text;
        }
    }
}

Decoded<LocalProjectRequest> read_local_project_request(const JsonNode& node) {
    auto values = read_string_pair(node, "LocalProjectRequest", local_fields, read_folder_name);
    if (!values) return tl::unexpected(values.error());
    return LocalProjectRequest{std::move((*values)[0]), std::move((*values)[1])};
}

Decoded<RepoRequest> read_repo_request(const JsonNode& node) {
    auto values = read_string_pair(node, "RepoRequest", repo_fields, read_string);
    if (!values) return tl::unexpected(values.error());
    return RepoRequest{std::move((*values)[0]), std::move((*values)[1])};
}

Decoded<std::optional<LocalProjectRequest>> read_optional_local_project_request(const JsonNode& node) {
    // Only a null record becomes an empty optional; a null inside the record is still an error
    // from the reader below.
    if (node.is_null()) return std::optional<LocalProjectRequest>();
    return read_local_project_request(node).map(
        [](LocalProjectRequest value) { return std::optional<LocalProjectRequest>(std::move(value)); });
}

Decoded<std::optional<RepoRequest>> read_optional_repo_request(const JsonNode& node) {
    if (node.is_null()) return std::optional<RepoRequest>();
    return read_repo_request(node).map(
        [](RepoRequest value) { return std::optional<RepoRequest>(std::move(value)); });
}

OrderedJson to_json(const LocalProjectRequest& request) {
    OrderedJson out = OrderedJson::object();
    out["rootId"] = request.root_id;
    out["folder"] = request.folder;
    return out;
}

OrderedJson to_json(const RepoRequest& request) {
    OrderedJson out = OrderedJson::object();
    out["owner"] = request.owner;
    out["name"] = request.name;
    return out;
}

OrderedJson to_json(const std::optional<LocalProjectRequest>& request) {
    return request ? to_json(*request) : OrderedJson(nullptr);
}

OrderedJson to_json(const std::optional<RepoRequest>& request) {
    return request ? to_json(*request) : OrderedJson(nullptr);
}

}  // namespace vantorel
