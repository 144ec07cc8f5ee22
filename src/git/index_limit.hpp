// The largest Git index file Vantorel copies: a publish's backup of the project's index and the
// secret scan's copy of it for its safety snapshot read it with the same bound.
#pragma once

#include <cstddef>

namespace vantorel {

inline constexpr std::size_t git_index_backup_limit = 512ull * 1024 * 1024;

}  // namespace vantorel
