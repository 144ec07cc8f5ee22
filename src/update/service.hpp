// The update service of the Linux build: what the desktop shell's self-updater does elsewhere.
// One instance per command call, built for an explicit target from the updater's settings. It
// fetches the feed (bounded, TLS verified), selects the target's entry and compares versions;
// downloads the offered artifact as a bounded stream, with one callback per received chunk and
// one at the end of the stream, then checks the artifact's minisign signature; and installs the
// AppImage over the file the AppImage runtime names in $APPIMAGE.
//
// The service's errors are the causes that the commands put after their own words ("Could not
// check for Vantorel updates: " + cause).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/attestation.hpp"
#include "update/manifest.hpp"
#include "update/text_forms.hpp"

namespace vantorel {

class HttpClient;

inline constexpr std::uint64_t default_update_max_bytes = 268435456;
inline constexpr std::size_t update_feed_limit = 1048576;

// The build settings of the updater. The app reads them from the built-in configuration; tests
// hand in their own (a loopback feed, a test key).
struct UpdaterSettings {
    std::optional<std::string> endpoint;     // ".../updates/latest.json"; none in a build without one
    std::shared_ptr<UpdaterKeySlot> key;     // the value at /plugins/updater/pubkey, loaded on first use
    std::uint64_t max_bytes = default_update_max_bytes;
    std::string running_version;
};

// The endpoint from /plugins/updater/endpoint (absent or empty: none) and a key slot reading
// /plugins/updater/pubkey of the same text on its first use.
UpdaterSettings updater_settings_from_config(std::string_view configuration_json,
                                             std::string running_version, std::uint64_t max_bytes);

// "linux-" and the machine name of uname: "linux-x86_64" for "x86_64", a message for any other.
Result<std::string> update_target_for_machine(std::string_view machine);
Result<std::string> running_update_target();

// The host that serves the artifacts: an https endpoint's host (no port), or a loopback http
// endpoint's host and port. The error is the service's cause.
Result<UpdateHost> update_host_from_endpoint(std::string_view endpoint);

// The feed's RFC 3339 date-time written again in one form for the page: an upper-case "T",
// the fraction without trailing zeros (none for a whole second), "Z" for a zero offset
// ("2026-03-01T09:05:00Z", "2026-03-01T00:00:00.25+02:30"); none when it does not read as one.
std::optional<std::string> format_release_date(std::string_view rfc3339);

// Semantic-version precedence of two texts read leniently (a leading "v", pre-release and build
// suffixes); none when either does not read as a version.
std::optional<int> compare_versions(std::string_view left, std::string_view right);

struct DownloadCallbacks {
    std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> total)> on_chunk;
    std::function<void()> on_end;
};

class UpdateService {
public:
    static Result<UpdateService> create(const UpdaterSettings& settings, std::string target);

    const std::string& target() const { return target_; }
    const UpdateHost& host() const { return host_; }

    // None when the feed offers nothing newer than the running version.
    Result<std::optional<OfferedUpdate>> check() const;
    // The artifact's bytes once their signature holds; nothing is kept past the cap.
    Result<std::string> download(const OfferedUpdate& offered, const DownloadCallbacks& callbacks) const;
    // Replaces the running AppImage with the verified bytes; `appimage` is $APPIMAGE (null when
    // unset).
    Status install(std::string_view bytes, const UpdateAttestation& attestation, const char* appimage) const;

private:
    UpdateService() = default;

    UpdaterSettings settings_;
    std::string target_;
    UpdateHost host_;
    std::shared_ptr<HttpClient> http_;
};

}  // namespace vantorel
