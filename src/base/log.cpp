/*
 * Looks a logger up in spdlog's global registry and creates it on first use.
 */
#include "base/log.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace vantorel {

std::shared_ptr<spdlog::logger> logger(std::string_view name) {
    static std::mutex mutex;
    // Lookup and creation must be one step, because spdlog throws when a name is registered twice.
    std::lock_guard lock(mutex);
    std::string key(name);
    if (auto existing = spdlog::get(key)) return existing;
    auto created = spdlog::stderr_color_mt(key);
    const char* level = std::getenv("VANTOREL_LOG");
    created->set_level(level != nullptr ? spdlog::level::from_str(level) : spdlog::level::info);
    return created;
}

}  // namespace vantorel
