// A signed release for the update tests, made the way the release build makes one: the artifact,
// its minisign signature, the canonical attestation of its SHA-256 signed in prehashed mode, and
// the feed document listing all four targets (the other targets carry their own URLs and the
// same signatures, which no Linux check reads).
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/minisign.hpp"

namespace vantorel::testing {

struct UpdateRelease {
    std::string version;
    std::string artifact;
    std::string url;                    // the Linux artifact's URL
    std::string signature;              // base64 of the artifact's signature text
    std::string attestation_bytes;      // canonical JSON and LF
    std::string attestation;            // its base64
    std::string attestation_signature;  // base64 of its signature text
    nlohmann::json feed;

    // The Linux entry of the feed.
    nlohmann::json& linux_entry() { return feed["platforms"]["linux-x86_64"]; }
    std::string feed_text() const { return feed.dump(); }
};

// "/downloads/Vantorel_<version>_amd64.AppImage"
std::string linux_artifact_path(const std::string& version);

// `origin` is "https://host" or "http://127.0.0.1:PORT".
UpdateRelease make_update_release(const MinisignKey& key, const std::string& origin,
                                  const std::string& version, const std::string& artifact);

// The canonical attestation bytes (with the final LF) of these values.
std::string attestation_bytes(const std::string& version, const std::string& target,
                              const std::string& filename, const std::string& sha256);

// Re-signs the Linux entry's attestation after the test changed its bytes.
void resign_attestation(UpdateRelease& release, const MinisignKey& key, const std::string& bytes);

}  // namespace vantorel::testing
