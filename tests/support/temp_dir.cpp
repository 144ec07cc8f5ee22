/*
 * Gives a test a folder that goes away with its TempDir, and helpers that read, write, replace and
 * inspect files. read_file() and write_file() throw when the file cannot be opened, and the other
 * writers go through write_file().
 */
#include "support/temp_dir.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace vantorel::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
    // mkdtemp() replaces the X characters in place, so the path is taken from pattern only
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable so removal succeeds.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // The iterator returns a folder before it opens it, so the added owner bits are in place
        // when increment() descends. Errors go to ignored, since a destructor must not throw.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << content;
}

void put_file(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, content);
}

int count_temp_files(const std::filesystem::path& folder) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        // Tests for a prefix: .tmp1 counts, a.tmp does not. Subfolders are not searched.
        if (entry.path().filename().string().rfind(".tmp", 0) == 0) ++count;
    }
    return count;
}

std::vector<std::filesystem::path> temp_file_paths(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind(".tmp", 0) == 0) paths.push_back(entry.path());
    }
    return paths;
}

std::uint64_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    // lstat() gives a symbolic link's own inode, not its target's; 0 means the call failed.
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_ino) : 0;
}

void replace_file_by_rename(const std::filesystem::path& path, const std::string& content) {
    // In the same folder because a rename cannot cross file systems. The path then names a new
    // inode, while a descriptor opened earlier keeps the old content.
    const std::filesystem::path side = path.parent_path() / "side-write";
    write_file(side, content);
    std::filesystem::rename(side, path);
}

}  // namespace vantorel::testing
