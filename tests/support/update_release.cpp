/*
 * Builds a release in memory whose feed, signatures and attestation agree with one another.
 * make_update_release signs the artifact, fills the feed's Linux entry, attests the artifact's
 * SHA-256 through resign_attestation, then copies the finished entry to the other targets. One key
 * signs both the artifact and the attestation.
 */
#include "support/update_release.hpp"

#include "update/attestation.hpp"

namespace vantorel::testing {

std::string linux_artifact_path(const std::string& version) {
    return "/downloads/Vantorel_" + version + "_amd64.AppImage";
}

std::string attestation_bytes(const std::string& version, const std::string& target,
                              const std::string& filename, const std::string& sha256) {
    // The values are spliced in unescaped, so a quote or backslash in one would break the JSON.
    // The last piece is an ordinary literal because "\n" in a raw one would stay two characters,
    // not an LF.
    return R"({"version":")" + version + R"(","target":")" + target + R"(","filename":")" + filename +
           R"(","sha256":")" + sha256 + "\"}\n";
}

// Takes the bytes as they are, well-formed or not, and updates the struct's fields and the feed
// together. The artifact and its signature stay as they were.
void resign_attestation(UpdateRelease& release, const MinisignKey& key, const std::string& bytes) {
    release.attestation_bytes = bytes;
    release.attestation = base64(bytes);
    release.attestation_signature = key.sign_base64(bytes);
    release.linux_entry()["attestation"] = release.attestation;
    release.linux_entry()["attestation_signature"] = release.attestation_signature;
}

UpdateRelease make_update_release(const MinisignKey& key, const std::string& origin,
                                  const std::string& version, const std::string& artifact) {
    UpdateRelease release;
    release.version = version;
    release.artifact = artifact;
    release.url = origin + linux_artifact_path(version);
    release.signature = key.sign_base64(artifact);
    release.feed = {
        {"version", version},
        {"notes", "Faster scans."},
        {"pub_date", "2026-03-01T09:05:00Z"},
        {"platforms", nlohmann::json::object()},
    };
    const std::pair<const char*, std::string> others[] = {
        {"windows-x86_64", "/downloads/Vantorel_" + version + "_x64-setup.exe"},
        {"darwin-x86_64", "/updates/Vantorel_" + version + "_x64.app.tar.gz"},
        {"darwin-aarch64", "/updates/Vantorel_" + version + "_aarch64.app.tar.gz"},
    };
    release.feed["platforms"]["linux-x86_64"] = {{"signature", release.signature}, {"url", release.url}};
    resign_attestation(release, key,
                       attestation_bytes(version, "linux-x86_64", "Vantorel_" + version + "_amd64.AppImage",
                                         sha256_hex(artifact)));
    // Runs after resign_attestation because each target takes a copy of the Linux entry,
    // attestation included. A later re-signing does not reach these copies.
    for (const auto& [target, path] : others) {
        release.feed["platforms"][target] = release.linux_entry();
        release.feed["platforms"][target]["url"] = origin + path;
    }
    return release;
}

}  // namespace vantorel::testing
