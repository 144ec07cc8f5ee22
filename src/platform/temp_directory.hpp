// A private temporary folder: made by mkdtemp as ".tmpXXXXXX" in $TMPDIR (when it is an absolute
// path) or /tmp, and removed with everything in it when its owner drops it, on every path.
// A failure to remove it is ignored: it holds nothing the system needs again.
#pragma once

#include <filesystem>

#include "base/result.hpp"

namespace vantorel::platform {

class TempDirectory {
public:
    TempDirectory() = default;
    TempDirectory(TempDirectory&& other) noexcept;
    TempDirectory& operator=(TempDirectory&& other) noexcept;
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    ~TempDirectory();

    // The error is the bare system cause.
    static Result<TempDirectory> create();
    // The folder temporary folders go into.
    static std::filesystem::path system_temp_folder();

    const std::filesystem::path& path() const { return path_; }

private:
    void remove();

    std::filesystem::path path_;
};

}  // namespace vantorel::platform
