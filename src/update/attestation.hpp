// The signed attestation of one update artifact: a canonical JSON statement of the version, the
// target, the file name and the SHA-256 of the artifact's bytes, followed by one LF, signed with
// the updater key in minisign's prehashed mode.
//
// Calling sequence (the manifest check): decode the attestation's base64, then
// verify_attestation_signature, then validate_update_attestation (the JSON is read only after the
// signature holds), then match_attestation; after the download, verify_update_sha256 guards the
// installation. All are pure; every failure is the sentence the page shows.
#pragma once

#include <string>
#include <string_view>

#include "base/digest.hpp"
#include "base/result.hpp"
#include "update/text_forms.hpp"

namespace vantorel {

struct UpdateAttestation {
    std::string version;
    std::string target;
    std::string filename;
    std::string sha256;
    bool operator==(const UpdateAttestation&) const = default;
};

inline constexpr std::size_t attestation_signature_text_limit = 4096;

Status verify_attestation_signature(std::string_view attestation_bytes,
                                    std::string_view signature_base64, const UpdaterPublicKey& key);
Result<UpdateAttestation> validate_update_attestation(std::string_view attestation_bytes);
// The canonical JSON, without the final LF.
Result<std::string> write_update_attestation_json(const UpdateAttestation& attestation);
Status match_attestation(const UpdateAttestation& attestation, std::string_view version,
                         std::string_view target, std::string_view expected_filename);
Status verify_update_sha256(std::string_view artifact, const UpdateAttestation& attestation);

}  // namespace vantorel
