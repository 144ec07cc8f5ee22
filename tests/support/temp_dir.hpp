// A temporary folder removed with everything in it when the test ends, and small file helpers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
// write_file after creating the missing parent folders.
void put_file(const std::filesystem::path& path, const std::string& content);
// Names in a folder that begin with ".tmp" (left-over temporary files).
int count_temp_files(const std::filesystem::path& folder);
// Those names as paths, in listing order.
std::vector<std::filesystem::path> temp_file_paths(const std::filesystem::path& folder);
// st_ino of the path itself (links not followed); 0 when it does not exist.
std::uint64_t inode_of(const std::filesystem::path& path);
// Writes `content` to a new file beside `path` and renames it over `path`, as editors save: the
// same name, another inode.
void replace_file_by_rename(const std::filesystem::path& path, const std::string& content);

}  // namespace vantorel::testing
