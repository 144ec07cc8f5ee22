// The check of an offered update against the raw feed document it came with. Nothing the update
// service read from the feed is trusted: the version, the target, the exact download URL on the
// update host, the exact platform set, the bounded entry of the target, the artifact signature's
// form and the signed attestation are checked in a fixed order, and the first failure is the
// sentence the page shows. Only then is the attestation returned; its SHA-256 later guards the
// installation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "update/attestation.hpp"
#include "update/text_forms.hpp"
#include "workspace/url.hpp"

namespace vantorel {

// Where the artifacts live: the feed endpoint's scheme and host, and its port only for a loopback
// test feed (an https host is expected without one).
struct UpdateHost {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;

    // "https://host" or "http://127.0.0.1:PORT".
    std::string origin() const;
};

// What the update service answers for an available update.
struct OfferedUpdate {
    std::string current_version;
    std::string version;
    std::string target;
    Url download_url;
    std::string signature;              // base64 of the artifact's minisign signature text
    std::optional<std::string> notes;
    std::optional<std::string> date;    // already in the page's form
    nlohmann::json raw_document;        // the whole feed document
};

// One entry of the feed's "platforms".
struct UpdateManifestPlatformEntry {
    std::string signature;
    std::string url;
    std::string attestation;
    std::string attestation_signature;
};

// "Vantorel_0.7.0_amd64.AppImage" and "/downloads/Vantorel_0.7.0_amd64.AppImage"; none for a
// text that is not one of the four targets.
std::optional<std::string> expected_artifact_name(std::string_view version, std::string_view target);
std::optional<std::string> expected_artifact_path(std::string_view version, std::string_view target);

Result<UpdateAttestation> verify_update_manifest(const OfferedUpdate& offered, const UpdateHost& host,
                                                 UpdaterKeySlot& key);

}  // namespace vantorel
