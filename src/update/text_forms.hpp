// The text forms that every check of update material shares, each accepting exactly one way of
// writing a value: the four update targets, the stable version, canonical base64, the canonical
// minisign signature text, and the updater public key of the built-in configuration; and the
// minisign verification itself (Ed25519 over the message or its BLAKE2b-512 prehash, then the
// global signature over the signature and its trusted comment).
//
// Everything here is pure computation over bytes except UpdaterKeySlot, which reads its source
// once per slot. Failures are the sentences the page shows; nothing is logged.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// "linux-x86_64", "darwin-x86_64", "darwin-aarch64", "windows-x86_64", byte for byte.
bool is_update_target(std::string_view text);
// 1 to 32 bytes: three dot-separated parts of ASCII digits, nothing else.
bool is_stable_version(std::string_view text);

// The items whose texts are decoded, with their decoded-byte limits.
inline constexpr std::string_view updater_public_key_item = "updater public key";
inline constexpr std::string_view update_attestation_item = "update attestation";
inline constexpr std::string_view artifact_signature_item = "artifact signature";
inline constexpr std::string_view attestation_signature_item = "update attestation signature";
inline constexpr std::size_t updater_public_key_limit = 1024;
inline constexpr std::size_t update_attestation_limit = 1024;
inline constexpr std::size_t minisign_signature_limit = 4096;

// Standard alphabet, "=" fill, no white space, no non-zero trailing bits, and the re-encoding
// equal to the input.
Result<std::string> decode_canonical_base64(std::string_view text, std::string_view item,
                                            std::size_t limit);

struct MinisignSignature {
    bool prehashed = false;  // "ED" (BLAKE2b-512 of the message) rather than the legacy "Ed"
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// The base64 of a four-line signature text, each line ended by one LF, no CR.
Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text,
                                                    std::string_view item);

struct UpdaterPublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> public_key{};
    std::string comment;  // kept with the key, never used
};

// The configuration value: the base64 of a comment line and the key line.
Result<UpdaterPublicKey> parse_updater_public_key(std::string_view configuration_value);

// Checks `message` against a decoded signature; the error is the verifier's one-line description
// alone ("The signature verification failed"), which callers put after their own words.
Status verify_minisign(const MinisignSignature& signature, const UpdaterPublicKey& key,
                       std::string_view message, bool accept_legacy);

// The value at /plugins/updater/pubkey of a configuration text, or the loading sentence when the
// text is not JSON or the entry is absent or not a string.
Result<std::string> updater_key_entry(std::string_view configuration_json);

// The one updater key of a process (the app holds one; tests make their own). Empty until the
// first load(); from then on it holds the key or the failure of that one attempt, and the source
// is never asked again. Concurrent first callers wait for the single load and share its outcome.
class UpdaterKeySlot {
public:
    explicit UpdaterKeySlot(std::function<Result<std::string>()> entry);

    const Result<UpdaterPublicKey>& load();
    bool filled() const { return filled_.load(); }

private:
    std::function<Result<std::string>()> entry_;
    std::once_flag once_;
    std::atomic<bool> filled_{false};
    std::optional<Result<UpdaterPublicKey>> value_;
};

}  // namespace vantorel
