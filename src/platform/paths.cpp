/*
 * Derives the program's folders from environment variables, accepting only absolute values, and
 * creates nothing.
 */
#include "platform/paths.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace vantorel::platform {

namespace {
// An empty variable fails this test as well, so it is treated like an unset one.
bool absolute_text(const char* value) { return value != nullptr && value[0] == '/'; }
}  // namespace

Result<std::filesystem::path> application_data_root() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); absolute_text(xdg)) {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); absolute_text(home)) {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return fail("Could not determine the application data directory");
}

Result<std::filesystem::path> data_directory() {
    auto root = application_data_root();
    if (!root) return tl::unexpected(root.error());
    return *root / bundle_identifier;
}

std::optional<std::filesystem::path> private_runtime_dir() {
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (!absolute_text(value)) return std::nullopt;
    struct stat info {};
    // stat() follows links, so the checks apply to the folder finally reached. Any permission bit
    // for group or others refuses it: mode 0700 passes, while 0750 leaves 050 after the mask and
    // gives none.
    if (::stat(value, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        (info.st_mode & 077) != 0) {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace vantorel::platform
