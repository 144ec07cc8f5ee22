/*
 * Checks the signed statement that describes one update file, then compares it with the manifest
 * and with the downloaded bytes. The same attestation bytes go first to the signature check and
 * then to the validator, whose UpdateAttestation feeds the two comparison functions. The validator
 * calls the JSON writer to rebuild the text it has just parsed, so a change to the writer also
 * changes what the validator accepts. Nothing is kept between calls.
 */
#include "update/attestation.hpp"

#include <array>

#include <sodium.h>

#include "base/text.hpp"
#include "ipc/json_record.hpp"
#include "ipc/json_value.hpp"

namespace vantorel {

namespace {

// A name's position here is the index that the lambda in validate_update_attestation receives, so
// this order must stay equal to its array of member pointers. Reordering one without the other
// would store texts in the wrong members.
constexpr std::array<RecordField, 4> attestation_fields{
    {{"version"}, {"target"}, {"filename"}, {"sha256"}}};
constexpr RecordShape attestation_shape{"UpdateAttestation", attestation_fields,
                                        attestation_fields.size()};

// The allowed characters leave out slashes, backslashes and blanks, so an accepted name cannot
// hold a directory separator. The length may be 1 to 160.
bool is_attested_filename(std::string_view name) {
    if (name.empty() || name.size() > 160) return false;
    for (char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

// 64 hex digits spell the 32 bytes of a SHA-256. Uppercase is refused because verify_update_sha256
// compares digests as text, where "AB" and "ab" differ.
bool is_lower_sha256(std::string_view digest) {
    return digest.size() == 64 &&
           digest.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace


Status verify_attestation_signature(std::string_view attestation_bytes,
                                    std::string_view signature_base64, const UpdaterPublicKey& key) {
    // The size is tested on the base64 text, before any work is spent on decoding it.
    if (signature_base64.size() > attestation_signature_text_limit) {
        return fail("The update attestation signature exceeds safe size limits");
    }
    auto signature = decode_minisign_signature(signature_base64, attestation_signature_item);
    if (!signature) return tl::unexpected(signature.error());
    // The signature covers the bytes exactly as given, final LF included, so a caller must not
    // trim or reformat them first. Legacy signatures are refused here, while
    // UpdateService::download accepts them for the artifact.
    if (auto verified = verify_minisign(*signature, key, attestation_bytes, /*accept_legacy=*/false);
        !verified) {
        return fail("The update attestation signature is invalid: " + verified.error().message);
    }
    return {};
}

Result<UpdateAttestation> validate_update_attestation(std::string_view attestation_bytes) {
    if (attestation_bytes.empty() || attestation_bytes.size() > update_attestation_limit) {
        return fail("The update attestation exceeds safe size limits");
    }
    UpdateAttestation attestation;
    auto read = [&](const JsonNode& node) -> Decoded<UpdateAttestation> {
        auto done = read_strict_record(node, attestation_shape,
                                       [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            auto text = read_string(value);
            if (!text) return tl::unexpected(text.error());
            std::string* fields[] = {&attestation.version, &attestation.target,
                                     &attestation.filename, &attestation.sha256};
            *fields[index] = std::move(*text);
            return {};
        });
        if (!done) return tl::unexpected(done.error());
        return attestation;
    };
    auto parsed = decode_text<UpdateAttestation>(attestation_bytes, read);
    if (!parsed) return fail("The update attestation is invalid JSON: " + parsed.error().message);
    if (!is_stable_version(parsed->version)) {
        return fail("The update attestation does not contain a stable version");
    }
    if (!is_update_target(parsed->target)) {
        return fail("The update attestation contains an unsupported platform target");
    }
    if (!is_attested_filename(parsed->filename)) {
        return fail("The update attestation contains an invalid filename");
    }
    if (!is_lower_sha256(parsed->sha256)) {
        return fail("The update attestation contains an invalid lowercase SHA-256");
    }
    // Writing the parsed values again and adding one LF must give back the input byte for byte.
    // That refuses extra blanks, reordered members, and a missing or doubled final LF, even where
    // the JSON itself parses.
    auto canonical = write_update_attestation_json(*parsed);
    if (!canonical) {
        return fail("Could not canonicalize the update attestation: " + canonical.error().message);
    }
    if (*canonical + "\n" != attestation_bytes) {
        return fail("The update attestation is not deterministic JSON");
    }
    return std::move(*parsed);
}

// Any change to the members, their order or the spacing written here makes
// validate_update_attestation refuse attestations signed over the earlier form.
Result<std::string> write_update_attestation_json(const UpdateAttestation& attestation) {
    OrderedJson object = OrderedJson::object();
    object["version"] = attestation.version;
    object["target"] = attestation.target;
    object["filename"] = attestation.filename;
    object["sha256"] = attestation.sha256;
    return to_compact_text(object);
}

// Compares plain text without reading versions as numbers, so "0.7.0" and "0.7" differ. The first
// difference decides the message.
Status match_attestation(const UpdateAttestation& attestation, std::string_view version,
                         std::string_view target, std::string_view expected_filename) {
    if (attestation.version != version) {
        return fail("The signed update attestation version does not match the manifest");
    }
    if (attestation.target != target) {
        return fail("The signed update attestation target does not match the manifest");
    }
    if (attestation.filename != expected_filename) {
        return fail("The signed update attestation filename does not match the download URL");
    }
    return {};
}

Status verify_update_sha256(std::string_view artifact, const UpdateAttestation& attestation) {
    const std::string received = sha256_hex(artifact);
    if (received != attestation.sha256) {
        return fail("The downloaded Vantorel update failed signed SHA-256 verification (expected " +
                    attestation.sha256 + ", received " + received + "); no update was installed");
    }
    return {};
}

}  // namespace vantorel
