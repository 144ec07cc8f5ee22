/*
 * Splits path text into components and builds comparison, containment and key making on that one
 * split, so the three agree on what counts as the same path.
 */
#include "platform/path_text.hpp"

#include <algorithm>

namespace vantorel::platform {

// The views point into `path` and must not outlive its text. A leading "/" becomes a component of
// its own, which keeps "/a" different from "a".
std::vector<std::string_view> path_components(std::string_view path) {
    std::vector<std::string_view> components;
    if (!path.empty() && path.front() == '/') components.emplace_back("/");
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        std::string_view part = path.substr(at, next - at);
        if (!part.empty() && part != ".") components.push_back(part);
        at = next + 1;
    }
    return components;
}

bool paths_equal(std::string_view a, std::string_view b) {
    return path_components(a) == path_components(b);
}

bool path_within(std::string_view inner, std::string_view outer) {
    auto inner_parts = path_components(inner);
    auto outer_parts = path_components(outer);
    // Also keeps std::equal from reading past the end of inner_parts.
    if (outer_parts.size() > inner_parts.size()) return false;
    return std::equal(outer_parts.begin(), outer_parts.end(), inner_parts.begin());
}

std::string path_key(std::string_view path) {
    std::string key;
    for (std::string_view part : path_components(path)) {
        key += part;
        key.push_back('\0');  // no component holds a NUL, so the join is unambiguous
    }
    return key;
}

}  // namespace vantorel::platform
