#include "platform/paths.hpp"

#include <cstdlib>

namespace vantorel::platform {

namespace {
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

}  // namespace vantorel::platform
