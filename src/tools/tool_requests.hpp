// The requests of the developer tool commands, read by the strict record rules (object or array
// form, other keys skipped, none twice).
#pragma once

#include <optional>
#include <string>

#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

struct LaunchProjectAgentRequest {
    LocalProjectRequest local;              // "local"
    std::string agent;                      // "agent"
    std::string action;                     // "action"
    std::optional<std::string> session_id;  // "sessionId"
    std::optional<std::string> name;        // "name"
};
Decoded<LaunchProjectAgentRequest> read_launch_project_agent_request(const JsonNode& node);

// ProjectEditorRequest and ProjectTodoRequest share this shape.
struct ProjectEditorRequest {
    LocalProjectRequest local;  // "local"
    std::string editor;         // "editor"
};
Decoded<ProjectEditorRequest> read_project_editor_request(const JsonNode& node);
Decoded<ProjectEditorRequest> read_project_todo_request(const JsonNode& node);

}  // namespace vantorel
