// The owner and repository name check that keeps malformed or path-like names out of GitHub
// request paths, stored records and folder names. The patterns are compiled once, on first use.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// Fails with "Invalid GitHub repository coordinate" without saying which part failed.
Status validate_repository_coordinates(std::string_view owner, std::string_view name);

}  // namespace vantorel
