// Replacement of an existing regular file, such as a program, in one step: the new bytes go to a
// fresh temporary file beside the target (created exclusively, never through a link, with the
// target's permission bits), are flushed, read back and handed to the caller's check, and only
// then renamed over the target, after which the folder is flushed. On any failure the temporary
// file is removed and the target is untouched.
//
// The error names the failed step and ends with the system's description; the caller puts its
// own sentence in front. The check's own error is returned unchanged.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "base/result.hpp"

namespace vantorel::platform {

using ReadBackCheck = std::function<Status(std::string_view written)>;

Status replace_file_checked(const std::filesystem::path& target, std::string_view bytes,
                            const ReadBackCheck& check);

}  // namespace vantorel::platform
