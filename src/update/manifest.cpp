/*
 * Decides whether an offered update may be used, by deriving the one file name and URL its version
 * and target allow and holding the offer and the raw feed document against them. The naming table
 * drives both derivations. The check then reads the target's entry from the raw document, compares
 * it with the values the update service picked out, and hands the embedded attestation to the
 * attestation functions. Each step relies on the ones before it, so the steps cannot be reordered
 * freely.
 */
#include "update/manifest.hpp"

#include <array>

#include "ipc/json_record.hpp"
#include "ipc/json_value.hpp"

namespace vantorel {

namespace {

// The folder is stored without slashes and the suffix without its leading underscore; the
// functions that build the name and path add them.
struct ArtifactNaming {
    std::string_view target;
    std::string_view folder;
    std::string_view suffix;
};

// For version 0.7.0, the windows-x86_64 row gives "/downloads/Vantorel_0.7.0_x64-setup.exe" and
// the darwin-aarch64 row gives "/updates/Vantorel_0.7.0_aarch64.app.tar.gz". A new target needs a
// row here and a change to the count of 4 in verify_update_manifest.
constexpr std::array<ArtifactNaming, 4> namings{{
    {"linux-x86_64", "downloads", "amd64.AppImage"},
    {"windows-x86_64", "downloads", "x64-setup.exe"},
    {"darwin-x86_64", "updates", "x64.app.tar.gz"},
    {"darwin-aarch64", "updates", "aarch64.app.tar.gz"},
}};

// The pointer leads into the constant table, so it stays valid for the whole run; an unlisted
// target gives null.
const ArtifactNaming* naming_of(std::string_view target) {
    for (const ArtifactNaming& naming : namings) {
        if (naming.target == target) return &naming;
    }
    return nullptr;
}

// The order must match the member pointers in read_platform_entry, which picks the destination by
// index.
constexpr std::array<RecordField, 4> entry_fields{
    {{"signature"}, {"url"}, {"attestation"}, {"attestation_signature"}}};
constexpr RecordShape entry_shape{"UpdateManifestPlatformEntry", entry_fields, entry_fields.size()};

Decoded<UpdateManifestPlatformEntry> read_platform_entry(const JsonNode& node) {
    UpdateManifestPlatformEntry entry;
    auto done = read_strict_record(node, entry_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        auto text = read_string(value);
        if (!text) return tl::unexpected(text.error());
        std::string* fields[] = {&entry.signature, &entry.url, &entry.attestation,
                                 &entry.attestation_signature};
        *fields[index] = std::move(*text);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return entry;
}

// Comparing the whole text pins the spelling, and comparing the parts shows that the parsed URL
// also means the expected host, port and path. User information, a query or a fragment is refused
// even if empty strings would print alike. Both ports must be unset or equal.
bool identifies_exactly(const Url& url, const UpdateHost& host, const std::string& expected_url,
                        const std::string& expected_path) {
    const std::string text = url.href();
    return text.size() <= 512 && text == expected_url && url.scheme == host.scheme &&
           url.hostname() == host.host && url.username.empty() && url.password.empty() &&
           url.port == host.port && !url.query && !url.fragment && url.pathname() == expected_path;
}

}  // namespace

std::string UpdateHost::origin() const {
    std::string text = scheme + "://" + host;
    if (port) text += ":" + std::to_string(*port);
    return text;
}

std::optional<std::string> expected_artifact_name(std::string_view version, std::string_view target) {
    const ArtifactNaming* naming = naming_of(target);
    if (naming == nullptr) return std::nullopt;
    return "Vantorel_" + std::string(version) + "_" + std::string(naming->suffix);
}

// The second lookup needs no null test, since expected_artifact_name has already found a row for
// the same target.
std::optional<std::string> expected_artifact_path(std::string_view version, std::string_view target) {
    auto name = expected_artifact_name(version, target);
    if (!name) return std::nullopt;
    return "/" + std::string(naming_of(target)->folder) + "/" + *name;
}

Result<UpdateAttestation> verify_update_manifest(const OfferedUpdate& offered, const UpdateHost& host,
                                                 UpdaterKeySlot& key) {
    // The key is loaded first, so a build without a usable key reports that before any fault of
    // the offer.
    const Result<UpdaterPublicKey>& public_key = key.load();
    if (!public_key) return tl::unexpected(public_key.error());
    if (!is_stable_version(offered.version)) {
        return fail("The update manifest contains an invalid stable version: " + offered.version);
    }
    if (!is_update_target(offered.target)) {
        return fail("The update manifest contains unsupported platform target " + offered.target);
    }
    // Dereferencing is valid only because is_update_target has accepted the target. It must not
    // accept a target that the naming table lacks, or these optionals would be empty.
    const std::string file_name = *expected_artifact_name(offered.version, offered.target);
    const std::string path = *expected_artifact_path(offered.version, offered.target);
    const std::string expected_url = host.origin() + path;
    if (!identifies_exactly(offered.download_url, host, expected_url, path)) {
        return fail("The update manifest URL does not exactly identify " + offered.target +
                    " artifact " + file_name);
    }

    // The version is read again from the raw document instead of relying on the copy in the offer;
    // both must be the same text of at most 32 characters.
    const nlohmann::json& document = offered.raw_document;
    const auto version = document.is_object() ? document.find("version") : document.end();
    if (!document.is_object() || version == document.end() || !version->is_string()) {
        return fail("The update manifest is missing its version");
    }
    const auto& version_text = version->get_ref<const std::string&>();
    if (version_text.size() > 32 || version_text != offered.version) {
        return fail("The update manifest version does not match the selected update");
    }
    const auto platforms = document.find("platforms");
    if (platforms == document.end() || !platforms->is_object()) {
        return fail("The update manifest is missing platform metadata");
    }
    // Keys of a JSON object are unique, so a size of 4 with every name supported means four
    // different targets. Three entries, or four with one unknown name, both fail.
    bool exact_set = platforms->size() == 4;
    for (const auto& [name, value] : platforms->items()) {
        if (!is_update_target(name)) exact_set = false;
    }
    if (!exact_set) return fail("The update manifest does not contain the exact supported platform set");

    // The target is present at this point, because the exact set was just confirmed; at() would
    // throw for a missing key.
    auto entry = read_platform_entry(json_node_from_value(platforms->at(offered.target)));
    if (!entry) {
        return fail("The update metadata for " + offered.target + " is invalid: " + entry.error().message);
    }
    // These limits count characters of the encoded texts and apply before any of them is decoded.
    if (entry->url.size() > 512 || entry->signature.size() > 4096 || entry->attestation.size() > 2048 ||
        entry->attestation_signature.size() > 4096) {
        return fail("The update metadata for " + offered.target + " exceeds safe size limits");
    }
    if (entry->url != offered.download_url.href()) {
        return fail("The raw update URL does not match the selected download URL");
    }
    if (entry->signature != offered.signature) {
        return fail("The raw update signature does not match the selected artifact signature");
    }
    // Only the form of the artifact signature can be tested now, since the artifact has not been
    // downloaded; UpdateService::download verifies it against the bytes.
    if (auto signature = decode_minisign_signature(offered.signature, artifact_signature_item); !signature) {
        return tl::unexpected(signature.error());
    }
    auto attestation_bytes =
        decode_canonical_base64(entry->attestation, update_attestation_item, update_attestation_limit);
    if (!attestation_bytes) return tl::unexpected(attestation_bytes.error());
    // This must come before validate_update_attestation, so that JSON is parsed only from bytes
    // the updater key has signed.
    if (auto signed_by_key = verify_attestation_signature(*attestation_bytes, entry->attestation_signature,
                                                          *public_key);
        !signed_by_key) {
        return tl::unexpected(signed_by_key.error());
    }
    auto attestation = validate_update_attestation(*attestation_bytes);
    if (!attestation) return tl::unexpected(attestation.error());
    // The file name was derived from version and target and the URL was held to it, so a signed
    // attestation of another release or platform fails here.
    if (auto matched = match_attestation(*attestation, offered.version, offered.target, file_name); !matched) {
        return tl::unexpected(matched.error());
    }
    return std::move(*attestation);
}

}  // namespace vantorel
