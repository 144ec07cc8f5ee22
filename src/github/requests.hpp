// The JSON forms of the GitHub commands: the request records the page sends (read strictly, as
// an object or as an array of exactly their fields) and the result records the commands answer
// (every field written, in order; an absent value as null).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "github/repositories.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

struct VisibilityRequest {
    std::string owner;
    std::string name;
    bool is_private = false;  // "isPrivate"
};

struct ArchiveRequest {
    std::string owner;
    std::string name;
    bool archived = false;
};

struct CreateIssueRequest {
    std::string owner;
    std::string name;
    std::string title;
    std::string body;
};

struct DeleteRepoRequest {
    std::string owner;
    std::string name;
    std::optional<LocalProjectRequest> local;
};

Decoded<VisibilityRequest> read_visibility_request(const JsonNode& node);
Decoded<ArchiveRequest> read_archive_request(const JsonNode& node);
Decoded<CreateIssueRequest> read_create_issue_request(const JsonNode& node);
Decoded<DeleteRepoRequest> read_delete_repo_request(const JsonNode& node);

struct CreatedIssue {
    std::uint64_t number = 0;
    std::string url;
};

struct RepositoryDeletionResult {
    RepositoryDeletionStatus status = RepositoryDeletionStatus::deleted;
    std::vector<std::string> removed_remotes;
    std::optional<std::string> warning;
    std::optional<std::string> authorization_message;
};

OrderedJson to_json(const CreatedIssue& issue);
OrderedJson to_json(const RepositoryDeletionResult& result);

}  // namespace vantorel
