// Paths compared as sequences of components, byte for byte (Linux names are case-sensitive):
// doubled or trailing separators and "." components make no difference; nothing is resolved.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel::platform {

// "/a//b/./c/" -> {"/", "a", "b", "c"}; ".." is kept as a component.
std::vector<std::string_view> path_components(std::string_view path);

bool paths_equal(std::string_view a, std::string_view b);
// True when `inner`'s components begin with all of `outer`'s (equal paths included).
bool path_within(std::string_view inner, std::string_view outer);
// A key equal for exactly the paths that paths_equal() calls equal.
std::string path_key(std::string_view path);

}  // namespace vantorel::platform
