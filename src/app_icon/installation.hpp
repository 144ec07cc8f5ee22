// Installing a validated icon bundle into a project as one recoverable transaction: the nine files
// go into `.vantorel/app-icon` and `.vantorel.yaml` is rewritten so its single `icon` key names
// ".vantorel/app-icon/icon.png".
//
// Before any managed data is touched the installation takes the project's install lock and
// recovers earlier interrupted installations; then it writes the journal, builds the folder under
// its staging name, moves it into place without replacing anything, swaps the configuration in,
// proves each result, and only then deletes the displaced configuration and the journal. A
// failure after the first change is rolled back as far as the rollback can be proved safe;
// everything else stays on disk and the message says what was kept. The cancellation probe is
// asked at five fixed points only.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app_icon/render.hpp"
#include "base/result.hpp"

namespace vantorel {

using AppIconCancellationProbe = std::function<bool()>;

// The nine installed paths relative to the project, in the bundle's fixed order.
Result<std::vector<std::string>> install_managed_app_icon(const std::filesystem::path& project,
                                                          const std::string& directory_identity,
                                                          const std::optional<std::string>& expected_fingerprint,
                                                          const ManagedIconBundle& bundle,
                                                          const AppIconCancellationProbe& cancelled);

}  // namespace vantorel
