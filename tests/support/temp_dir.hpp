// A temporary folder removed with everything in it when the test ends, and small file helpers.
#pragma once

#include <filesystem>
#include <string>

namespace vantorel::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
// Names in a folder that begin with ".tmp" (left-over temporary files).
int count_temp_files(const std::filesystem::path& folder);

}  // namespace vantorel::testing
