// A local project request by folder name, in the workspace root "w" unless another is given.
#pragma once

#include <string>
#include <utility>

#include "ipc/requests.hpp"

namespace vantorel::testing {

inline LocalProjectRequest local(std::string folder, std::string root = "w") {
    return LocalProjectRequest{std::move(root), std::move(folder)};
}

}  // namespace vantorel::testing
