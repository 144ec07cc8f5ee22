/*
 * Checks for an update and installs one, each behind a spawned command that turns the outcome into
 * JSON. Both bodies open the same way: build a service for the running target, ask it for an
 * offer, and pass that offer through the manifest check before its version is reported or
 * compared. The install then depends on strict order, because the attestation from the manifest
 * check is what the downloaded bytes are hashed against and what the installer receives. Progress
 * runs beside this path, from the download callbacks through UpdateProgressEvents to the event
 * sink.
 */
#include "commands/update_commands.hpp"

#include <cstdlib>
#include <exception>
#include <limits>

#include "app/runtime.hpp"
#include "base/log.hpp"
#include "base/shell_interfaces.hpp"
#include "commands/frame.hpp"
#include "update/manifest.hpp"

namespace vantorel {

namespace {

constexpr RecordField install_fields[] = {{"expectedVersion", false}};
constexpr RecordShape install_shape{"AppUpdateInstallRequest", install_fields, 1};

Decoded<std::string> read_install_request(const JsonNode& node) {
    return read_string_record(node, install_shape);
}

Result<UpdateService> init_app_updater(const UpdaterSettings& settings) {
    auto target = running_update_target();
    if (!target) return tl::unexpected(target.error());
    auto service = UpdateService::create(settings, std::move(*target));
    if (!service) return fail("Could not initialize the Vantorel updater: " + service.error().message);
    return service;
}

// Both callers run inside the download's callbacks, so an exception leaving this function would
// unwind through the transfer.
void emit_progress(EventSink& events, const OrderedJson& payload, const char* failure) {
    try {
        events.emit("app-update-progress", payload);
    } catch (const std::exception& error) {
        logger("vantorel_lib::commands")->warn("{}{}", failure, error.what());
    }
}

// The last chunk can already show `downloaded` equal to `total`, so only `finished` marks the end.
OrderedJson progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total, bool finished) {
    OrderedJson payload = OrderedJson::object();
    payload["downloaded"] = downloaded;
    payload["total"] = optional_json(total);
    payload["finished"] = finished;
    return payload;
}

}  // namespace

void UpdateProgressEvents::on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t add = static_cast<std::uint64_t>(length);
    std::uint64_t before = downloaded_.load();
    std::uint64_t after = 0;
    // The test subtracts first so that no sum can wrap: with `before` at most - 5 and `add` 10,
    // `before` exceeds most - 10 and the counter goes to `most`. A failed compare_exchange_weak
    // reloads `before`, so the next round adds to the current count.
    do {
        after = before > most - add ? most : before + add;
    } while (!downloaded_.compare_exchange_weak(before, after));
    emit_progress(events_, progress_payload(after, total, false), "Could not emit Vantorel update progress: ");
}

// The total is the counter and not the size given to on_chunk, so a transfer of unknown length
// also ends with one: 300 bytes received give 300 of 300.
void UpdateProgressEvents::on_finished() {
    const std::uint64_t downloaded = downloaded_.load();
    emit_progress(events_, progress_payload(downloaded, downloaded, true),
                  "Could not emit Vantorel update completion: ");
}

Result<OrderedJson> check_app_update(const UpdaterSettings& settings) {
    auto service = init_app_updater(settings);
    if (!service) return tl::unexpected(service.error());
    auto offered = service->check();
    if (!offered) return fail("Could not check for Vantorel updates: " + offered.error().message);
    OrderedJson result = OrderedJson::object();
    result["channelStatus"] = "published";
    // `offered` without a value means the query failed; `*offered` without one means there is no
    // offer, which is a successful answer with `update` null.
    if (!*offered) {
        result["update"] = nullptr;
        return result;
    }
    if (auto verified = verify_update_manifest(**offered, service->host(), *settings.key); !verified) {
        return tl::unexpected(verified.error());
    }
    const OfferedUpdate& update = **offered;
    OrderedJson info = OrderedJson::object();
    info["currentVersion"] = update.current_version;
    info["version"] = update.version;
    info["body"] = optional_json(update.notes);
    info["date"] = optional_json(update.date);
    result["update"] = std::move(info);
    return result;
}

Status install_app_update(const UpdaterSettings& settings, EventSink& events, const std::string& expected_version) {
    auto service = init_app_updater(settings);
    if (!service) return tl::unexpected(service.error());
    auto offered = service->check();
    if (!offered) return fail("Could not recheck the Vantorel update: " + offered.error().message);
    if (!*offered) return fail("No Vantorel update is currently available");
    const OfferedUpdate& update = **offered;
    auto attestation = verify_update_manifest(update, service->host(), *settings.key);
    if (!attestation) return tl::unexpected(attestation.error());
    // Compared after the manifest check and before the download: if the page sent 2.1.0 and the
    // offer is now 2.2.0, the call ends without fetching the package.
    if (update.version != expected_version) {
        return fail("The available update changed from " + expected_version + " to " + update.version +
                    "; review it before installing");
    }
    // Both callbacks hold `progress` by reference, so it must live until download returns.
    UpdateProgressEvents progress(events);
    auto bytes = service->download(update, DownloadCallbacks{
        [&](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
        [&] { progress.on_finished(); },
    });
    if (!bytes) return fail("Could not securely download the Vantorel update: " + bytes.error().message);
    if (auto matches = verify_update_sha256(*bytes, *attestation); !matches) return matches;
    // APPIMAGE is set by the AppImage runtime; otherwise getenv yields null, which is passed on as
    // it is.
    if (auto installed = service->install(*bytes, *attestation, std::getenv("APPIMAGE")); !installed) {
        return fail("The Vantorel update was verified but could not be installed: " + installed.error().message);
    }
    return {};
}

void check_app_update_command(const UpdaterSettings& settings, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [settings](const Invocation&) -> Result<OrderedJson> {
        return check_app_update(settings);
    });
}

void install_app_update_command(const UpdaterSettings& settings, Runtime& runtime, EventSink& events,
                                Invocation&& invocation) {
    // The task owns a copy of the settings but only refers to the sink, which must therefore
    // outlive it.
    spawn_command(runtime, std::move(invocation), [settings, &events](const Invocation& call) -> Result<OrderedJson> {
        auto expected = decode_argument<std::string>(call.args, call.name, "request", read_install_request);
        if (!expected) return tl::unexpected(expected.error());
        if (auto installed = install_app_update(settings, events, *expected); !installed) {
            return tl::unexpected(installed.error());
        }
        return OrderedJson(nullptr);
    });
}

}  // namespace vantorel
