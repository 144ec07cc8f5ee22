// The updater settings of this build: the endpoint and the key slot from the built-in
// configuration, the download cap and the running version from the build. Made once, by the
// dispatcher; the key slot reads the configuration on the first update verification.
#pragma once

#include "update/service.hpp"

namespace vantorel {

UpdaterSettings builtin_updater_settings();

}  // namespace vantorel
