// The page's file and folder picker ("plugin:dialog|open"), a native chooser over the window.
//
// Arguments: {options: {directory, multiple}}, both optional booleans. The answer is the chosen
// path, a list of paths when `multiple` is set, or null when the user cancels. The chooser is
// modal and asynchronous: `done` runs later on the main thread, exactly once.
#pragma once

#include <functional>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace vantorel::shell {

void open_file_dialog(GtkWindow* parent, const nlohmann::json& args,
                      std::function<void(Result<nlohmann::json>)> done);

}  // namespace vantorel::shell
