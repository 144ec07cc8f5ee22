// The two update commands of the page. check_app_update asks the update service for a newer
// version and reports it only after the manifest check has passed. install_app_update asks and
// checks again, refuses a version other than the one the user reviewed, downloads with one
// "app-update-progress" event per received chunk and one at the end, and installs only bytes
// whose signature and attested SHA-256 both hold. Each call builds its own service and keeps
// nothing; the network work is awaited on the task's worker.
//
// An event that cannot be emitted never stops a download: it is logged under
// vantorel_lib::commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "app/invocation.hpp"
#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "update/service.hpp"

namespace vantorel {

class EventSink;
class Runtime;

void check_app_update_command(const UpdaterSettings& settings, Runtime& runtime, Invocation&& invocation);
void install_app_update_command(const UpdaterSettings& settings, Runtime& runtime, EventSink& events,
                                Invocation&& invocation);

// The bodies: an AppUpdateCheckResult, and null once installed.
Result<OrderedJson> check_app_update(const UpdaterSettings& settings);
Status install_app_update(const UpdaterSettings& settings, EventSink& events, const std::string& expected_version);

// The progress of one download as events: every chunk adds its length to a saturating counter and
// reports the sum its own addition produced; the end reports the counter as both the downloaded
// and the total count, with finished true.
class UpdateProgressEvents {
public:
    explicit UpdateProgressEvents(EventSink& events) : events_(events) {}

    void on_chunk(std::size_t length, std::optional<std::uint64_t> total);
    void on_finished();

private:
    EventSink& events_;
    std::atomic<std::uint64_t> downloaded_{0};
};

}  // namespace vantorel
