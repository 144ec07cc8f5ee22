/*
 * Ties a folder on disk to one owner through path_: create() fills it, a move hands it on, and an
 * empty path_ means there is nothing to remove.
 */
#include "platform/temp_directory.hpp"

#include <stdlib.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "platform/fs.hpp"

namespace vantorel::platform {

namespace fs = std::filesystem;

// A plain path move leaves the source unspecified; the exchange empties it, so its destructor
// cannot delete the folder.
TempDirectory::TempDirectory(TempDirectory&& other) noexcept
    : path_(std::exchange(other.path_, fs::path())) {}

TempDirectory& TempDirectory::operator=(TempDirectory&& other) noexcept {
    // Without this check, a self-move would delete the folder still owned.
    if (this != &other) {
        remove();
        path_ = std::exchange(other.path_, fs::path());
    }
    return *this;
}

TempDirectory::~TempDirectory() { remove(); }

void TempDirectory::remove() {
    if (path_.empty()) return;
    std::error_code ignored;
    // remove_all never follows a link inside the folder: it removes the link itself.
    fs::remove_all(path_, ignored);
    path_.clear();
}

fs::path TempDirectory::system_temp_folder() {
    const char* value = ::getenv("TMPDIR");
    if (value != nullptr && value[0] == '/') return fs::path(value);
    return fs::path("/tmp");
}

Result<TempDirectory> TempDirectory::create() {
    // mkdtemp overwrites the six X's in place, so this needs a writable buffer; with TMPDIR unset
    // it starts as "/tmp/.tmpXXXXXX".
    std::string pattern = (system_temp_folder() / ".tmpXXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fail(os_error_text(errno));
    TempDirectory directory;
    directory.path_ = fs::path(pattern);
    return directory;
}

}  // namespace vantorel::platform
