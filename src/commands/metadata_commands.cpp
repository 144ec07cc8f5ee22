/*
 * Loads, saves and reports on the project metadata, passing between the page and the storage. A
 * command takes the storage cell from the state on its worker, hands it to a blocking step and
 * turns the step's result into JSON. Only the save reads an argument, and it does so before the
 * step starts, so a store that cannot be decoded never reaches the storage.
 */
#include "commands/metadata_commands.hpp"

#include "app/state.hpp"
#include "commands/frame.hpp"
#include "metadata/store.hpp"

namespace vantorel {

void load_project_metadata_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation&) -> Result<OrderedJson> {
        // The closure carries the cell itself and does not go back to the state from the pool
        // thread.
        auto store = run_blocking_step(runtime, "project metadata load",
                                       [cell = state->metadata_storage_cell()] {
                                           return load_project_metadata_store(*cell);
                                       });
        if (!store) return tl::unexpected(store.error());
        return to_json(*store);
    });
}

void save_project_metadata_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto store = decode_argument<MetadataStore>(call.args, call.name, "store",
                                                    read_metadata_store);
        if (!store) return tl::unexpected(store.error());
        // The decoded store moves into the closure. The outer variable is only a moved-from shell
        // afterwards, so the answer has to come from what the step returns.
        auto saved = run_blocking_step(
            runtime, "project metadata save",
            [cell = state->metadata_storage_cell(), store = std::move(*store)]() -> Result<MetadataStore> {
                if (auto done = save_project_metadata_store(*cell, store); !done) {
                    return tl::unexpected(done.error());
                }
                // The save reports only success or failure, so the store that was handed in is
                // returned as the answer; it is not read again from the storage.
                return store;
            });
        if (!saved) return tl::unexpected(saved.error());
        return to_json(*saved);
    });
}

void project_metadata_storage_status_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                             Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation&) -> Result<OrderedJson> {
        // The declared return type gives the step a Result, so the check below covers a failure of
        // the step as well.
        auto status = run_blocking_step(runtime, "project metadata status",
                                        [cell = state->metadata_storage_cell()]()
                                            -> Result<MetadataStorageStatus> {
                                            return metadata_storage_status(*cell);
                                        });
        if (!status) return tl::unexpected(status.error());
        return to_json(*status);
    });
}

}  // namespace vantorel
