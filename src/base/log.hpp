// Named loggers for warnings that never reach the user ("vantorel_lib", "vantorel_lib::watcher",
// "vantorel_lib::commands", ...). Each writes to standard error; no behaviour depends on them.
// The level comes from VANTOREL_LOG (trace, debug, info, warn, error, off; default info).
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/logger.h>

namespace vantorel {

// Gets or creates the logger of that name; safe from any thread.
std::shared_ptr<spdlog::logger> logger(std::string_view name);

}  // namespace vantorel
