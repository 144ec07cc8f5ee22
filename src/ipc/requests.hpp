// The two records by which every command, result and stored document names a project:
// LocalProjectRequest (a workspace root id and a folder directly below it) and RepoRequest (a
// GitHub owner and repository name). They carry their values unchecked; root and folder
// resolution and the coordinate check refuse bad values later.
#pragma once

#include <optional>
#include <string>

#include "ipc/json_record.hpp"

namespace vantorel {

struct LocalProjectRequest {
    std::string root_id;  // "rootId"
    std::string folder;   // "folder"

    bool operator==(const LocalProjectRequest&) const = default;
};

struct RepoRequest {
    std::string owner;  // "owner"
    std::string name;   // "name"

    bool operator==(const RepoRequest&) const = default;
};

// A project folder's name as a string. A separator and "." parts after the name say nothing
// more on Linux, so "app/", "app/." and "app/./" read as "app"; every other form is kept as
// written, for folder resolution to judge.
Decoded<std::string> read_folder_name(const JsonNode& node);

Decoded<LocalProjectRequest> read_local_project_request(const JsonNode& node);
Decoded<RepoRequest> read_repo_request(const JsonNode& node);
// The optional form: null (or an absent field, which the caller handles) is no record.
Decoded<std::optional<LocalProjectRequest>> read_optional_local_project_request(const JsonNode& node);
Decoded<std::optional<RepoRequest>> read_optional_repo_request(const JsonNode& node);

OrderedJson to_json(const LocalProjectRequest& request);
OrderedJson to_json(const RepoRequest& request);
OrderedJson to_json(const std::optional<LocalProjectRequest>& request);
OrderedJson to_json(const std::optional<RepoRequest>& request);

}  // namespace vantorel
