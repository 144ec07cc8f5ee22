#include "tools/tool_requests.hpp"

#include <array>

namespace vantorel {

namespace {

// The launch reader works by these positions: 0 is the project, 1 and 2 are required strings, 3
// and 4 optional ones. The 3 in its shape matches the three required fields.
constexpr std::array<RecordField, 5> launch_fields{
    {{"local"}, {"agent"}, {"action"}, {"sessionId", true}, {"name", true}}};
constexpr std::array<RecordField, 2> editor_fields{{{"local"}, {"editor"}}};

// The target is assigned only after decoding succeeds.
Decoded<void> read_local_into(const JsonNode& value, LocalProjectRequest& target) {
    auto local = read_local_project_request(value);
    if (!local) return tl::unexpected(local.error());
    target = std::move(*local);
    return {};
}

// Both public readers below end here; the name goes into the record's shape and changes nothing
// else in this function.
Decoded<ProjectEditorRequest> read_editor_shape(const JsonNode& node, std::string_view name) {
    ProjectEditorRequest request;
    auto done = read_record(node, RecordShape{name, editor_fields, 2},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                if (index == 0) return read_local_into(value, request.local);
                                auto editor = read_string(value);
                                if (!editor) return tl::unexpected(editor.error());
                                request.editor = std::move(*editor);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return request;
}

}  // namespace

Decoded<LaunchProjectAgentRequest> read_launch_project_agent_request(const JsonNode& node) {
    LaunchProjectAgentRequest request;
    auto done = read_record(
        node, RecordShape{"LaunchProjectAgentRequest", launch_fields, 3},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            if (index == 0) return read_local_into(value, request.local);
            if (index >= 3) {
                auto text = read_optional_string(value);
                if (!text) return tl::unexpected(text.error());
                (index == 3 ? request.session_id : request.name) = std::move(*text);
                return {};
            }
            auto text = read_string(value);
            if (!text) return tl::unexpected(text.error());
            (index == 1 ? request.agent : request.action) = std::move(*text);
            return {};
        });
    if (!done) return tl::unexpected(done.error());
    return request;
}

Decoded<ProjectEditorRequest> read_project_editor_request(const JsonNode& node) {
    return read_editor_shape(node, "ProjectEditorRequest");
}

Decoded<ProjectEditorRequest> read_project_todo_request(const JsonNode& node) {
    return read_editor_shape(node, "ProjectTodoRequest");
}

}  // namespace vantorel
