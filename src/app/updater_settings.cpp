/*
 * Passes the embedded configuration, this build's version and its size cap to the config reader.
 */
#include "app/updater_settings.hpp"

#include "app/context.hpp"

namespace vantorel {

UpdaterSettings builtin_updater_settings() {
    return updater_settings_from_config(embedded_builtin_config(), VANTOREL_VERSION, VANTOREL_UPDATE_MAX_BYTES);
}

}  // namespace vantorel
