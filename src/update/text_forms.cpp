/*
 * Turns base64 texts into minisign signatures and updater keys, and checks a message against such
 * a pair. Both decoders go through decode_canonical_base64, which bounds the size and fixes the
 * spelling, then cut the decoded text into lines and take fixed-size records from the inner
 * base64. verify_minisign works on the decoded structs, so parsing has to come first. For the
 * configured key, updater_key_entry finds the string in the JSON, parse_updater_public_key decodes
 * such a string, and UpdaterKeySlot runs its source and that parser once and keeps the outcome.
 */
#include "update/text_forms.hpp"

#include <algorithm>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "base/text.hpp"

namespace vantorel {

namespace {

// Decoding puts these after its own words, as in "The artifact signature is not a valid minisign
// signature: Invalid encoding in minisign data", while verify_minisign returns them bare.
constexpr std::string_view invalid_encoding = "Invalid encoding in minisign data";
constexpr std::string_view verification_failed = "The signature verification failed";
constexpr std::string_view unexpected_algorithm = "Unexpected signature algorithm";
constexpr std::string_view different_key =
    "The signature was created with a different key than the one provided";
constexpr std::string_view unsupported_algorithm =
    "This signature algorithm is not supported by this implementation";

constexpr std::string_view untrusted_prefix = "untrusted comment: ";
constexpr std::string_view trusted_prefix = "trusted comment: ";

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string item_message(std::string_view item, std::string_view tail) {
    return "The " + std::string(item) + std::string(tail);
}

std::string encode_base64(std::string_view bytes) {
    const std::size_t size =
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string out(size, '\0');
    sodium_bin2base64(out.data(), size, reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(size - 1);  // the terminating NUL
    return out;
}

// Strict standard base64 of the whole text (padding required, trailing bits zero); none when it
// does not decode.
std::optional<std::string> decode_strict_base64(std::string_view text) {
    sodium_ready();
    // Room for the longest possible result: 8 characters hold at most 6 bytes and get 9, and the
    // extra 3 cover a length that is no multiple of four.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters are set to be ignored and no end pointer is passed, so sodium reports an error
    // at a foreign character or at leftover text instead of returning the part before it.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                          text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

// The inner base64 of a minisign line, which must decode to exactly `size` bytes.
std::optional<std::string> decode_record(std::string_view line, std::size_t size) {
    auto bytes = decode_strict_base64(line);
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

// N comes from the target, not from the view, so the view must hold at least N bytes; callers cut
// it from a record whose exact size decode_record has checked.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& target, std::string_view bytes) {
    std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), N, target.begin());
}

// Indexes four lines without a bounds check, because decode_minisign_signature has counted them.
// The checks run in line order, so an unsupported algorithm is reported before a malformed trusted
// comment.
Result<MinisignSignature> parse_signature_lines(const std::vector<std::string_view>& lines) {
    if (!lines[0].starts_with(untrusted_prefix)) return fail(std::string(invalid_encoding));
    auto record = decode_record(lines[1], 2 + 8 + 64);
    if (!record) return fail(std::string(invalid_encoding));
    MinisignSignature signature;
    const std::string_view algorithm = std::string_view(*record).substr(0, 2);
    if (algorithm == "ED") {
        signature.prehashed = true;
    } else if (algorithm != "Ed") {
        return fail(std::string(unsupported_algorithm));
    }
    copy_bytes(signature.key_id, std::string_view(*record).substr(2, 8));
    copy_bytes(signature.signature, std::string_view(*record).substr(10, 64));
    if (!lines[2].starts_with(trusted_prefix)) return fail(std::string(invalid_encoding));
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    auto global = decode_record(lines[3], 64);
    if (!global) return fail(std::string(invalid_encoding));
    copy_bytes(signature.global_signature, *global);
    return signature;
}

}  // namespace

bool is_update_target(std::string_view text) {
    return text == "linux-x86_64" || text == "darwin-x86_64" || text == "darwin-aarch64" ||
           text == "windows-x86_64";
}

bool is_stable_version(std::string_view text) {
    if (text.empty() || text.size() > 32) return false;
    int parts = 0;
    std::size_t start = 0;
    // Each round takes the part up to the next dot, or to the end. "1.2.3" gives three parts;
    // "1.2." ends in an empty part and "1.2" counts two, so both are refused. Leading zeros pass,
    // as in "01.2.3".
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts == 3;
}

Result<std::string> decode_canonical_base64(std::string_view text, std::string_view item,
                                            std::size_t limit) {
    const std::string not_canonical = item_message(item, " is not canonical base64");
    // A cheap bound before anything is decoded. Base64 grows by a third, so a limit of 1024 bytes
    // needs 1368 characters and 2048 leaves room; the exact limit is applied to the decoded bytes
    // below.
    if (text.empty() || text.size() > 2 * limit) return fail(not_canonical);
    // Vertical tab is not among them: it is simply not base64 and fails the decoding.
    if (text.find_first_of(std::string_view(" \t\n\f\r")) != std::string_view::npos) {
        return fail(not_canonical);
    }
    auto decoded = decode_strict_base64(text);
    if (!decoded) return fail(item_message(item, " is not valid base64"));
    if (decoded->empty() || decoded->size() > limit) return fail(not_canonical);
    if (encode_base64(*decoded) != text) return fail(not_canonical);
    return std::move(*decoded);
}

Result<MinisignSignature> decode_minisign_signature(std::string_view base64_text,
                                                    std::string_view item) {
    auto decoded = decode_canonical_base64(base64_text, item, minisign_signature_limit);
    if (!decoded) return tl::unexpected(decoded.error());
    const std::string_view text = *decoded;
    if (!is_valid_utf8(text)) return fail(item_message(item, " is not valid UTF-8"));
    const std::string not_canonical = item_message(item, " is not a canonical minisign signature");
    // The text is not empty here, since decode_canonical_base64 refuses an empty result, so back()
    // is valid. Four LFs with one at the very end mean exactly four lines, and the test for a
    // doubled LF refuses an empty fourth line.
    if (text.back() != '\n' || (text.size() >= 2 && text[text.size() - 2] == '\n') ||
        text.find('\r') != std::string_view::npos ||
        std::count(text.begin(), text.end(), '\n') != 4) {
        return fail(not_canonical);
    }
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    auto signature = parse_signature_lines(lines);
    if (!signature) {
        return fail(item_message(item, " is not a valid minisign signature: ") +
                    signature.error().message);
    }
    return std::move(*signature);
}

// Looser than the signature reader: the first line is kept as the comment without a prefix check,
// one CR at the end of the key line is dropped, and text after the second line is ignored. The key
// record must still decode to exactly 42 bytes.
Result<UpdaterPublicKey> parse_updater_public_key(std::string_view configuration_value) {
    auto decoded =
        decode_canonical_base64(configuration_value, updater_public_key_item, updater_public_key_limit);
    if (!decoded) return tl::unexpected(decoded.error());
    const std::string_view text = *decoded;
    if (!is_valid_utf8(text)) return fail("The updater public key is not valid UTF-8");
    auto invalid = [](std::string_view description) {
        return fail("The updater public key is invalid: " + std::string(description));
    };
    const std::size_t first_end = text.find('\n');
    if (first_end == std::string_view::npos) return invalid(invalid_encoding);
    std::string_view line = text.substr(first_end + 1);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    auto record = decode_record(line, 2 + 8 + 32);
    if (!record) return invalid(invalid_encoding);
    if (std::string_view(*record).substr(0, 2) != "Ed") return invalid(unsupported_algorithm);
    UpdaterPublicKey key;
    copy_bytes(key.key_id, std::string_view(*record).substr(2, 8));
    copy_bytes(key.public_key, std::string_view(*record).substr(10, 32));
    key.comment = std::string(text.substr(0, first_end));
    return key;
}

Status verify_minisign(const MinisignSignature& signature, const UpdaterPublicKey& key,
                       std::string_view message, bool accept_legacy) {
    sodium_ready();
    // Both refusals come before any signature arithmetic and give the caller the precise reason. A
    // matching key id proves nothing by itself, so the Ed25519 checks still have to follow.
    if (!signature.prehashed && !accept_legacy) return fail(std::string(unexpected_algorithm));
    if (signature.key_id != key.key_id) return fail(std::string(different_key));
    std::string signed_bytes;
    // A prehashed signature covers the 64-byte BLAKE2b digest, a legacy one the message itself.
    // The digest length is part of BLAKE2b's parameters, so another size would give other bytes
    // and make prehashed signatures fail.
    if (signature.prehashed) {
        signed_bytes.resize(crypto_generichash_BYTES_MAX);
        crypto_generichash(reinterpret_cast<unsigned char*>(signed_bytes.data()), signed_bytes.size(),
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           nullptr, 0);
    } else {
        signed_bytes = std::string(message);
    }
    if (crypto_sign_verify_detached(signature.signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                    signed_bytes.size(), key.public_key.data()) != 0) {
        return fail(std::string(verification_failed));
    }
    // The second signature covers the 64 raw signature bytes followed directly by the trusted
    // comment without its prefix. Without this check the comment could be changed while the
    // message still verified.
    std::string global(signature.signature.begin(), signature.signature.end());
    global += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global.data()),
                                    global.size(), key.public_key.data()) != 0) {
        return fail(std::string(verification_failed));
    }
    return {};
}

Result<std::string> updater_key_entry(std::string_view configuration_json) {
    const nlohmann::json document =
        nlohmann::json::parse(configuration_json, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded()) {
        // The reader's own description of the fault, from a second, throwing pass.
        std::string cause = "not a JSON text";
        try {
            const nlohmann::json reparsed = nlohmann::json::parse(configuration_json);
            (void)reparsed;
        } catch (const nlohmann::json::exception& e) {
            cause = e.what();
        }
        return fail("Could not parse the built-in configuration: " + cause);
    }
    // The pointer walks down the document: with {"plugins":{"updater":{"pubkey":"abc"}}} it ends
    // on "abc". Testing is_object and contains first keeps at() from throwing.
    const nlohmann::json* value = &document;
    for (const char* key : {"plugins", "updater", "pubkey"}) {
        if (!value->is_object() || !value->contains(key)) {
            return fail("The built-in configuration lacks the updater public key");
        }
        value = &value->at(key);
    }
    if (!value->is_string()) return fail("The built-in configuration lacks the updater public key");
    return value->get<std::string>();
}

UpdaterKeySlot::UpdaterKeySlot(std::function<Result<std::string>()> entry)
    : entry_(std::move(entry)) {}

const Result<UpdaterPublicKey>& UpdaterKeySlot::load() {
    // Later callers see the finished value_, so the reference can be handed out without a lock; it
    // stays valid as long as the slot. A failed read or parse is stored just like a key. The
    // source must not call load() on the same slot, which would deadlock.
    std::call_once(once_, [this] {
        auto entry = entry_();
        if (entry) {
            value_ = parse_updater_public_key(*entry);
        } else {
            value_ = Result<UpdaterPublicKey>(tl::unexpected(entry.error()));
        }
        // Set last, so that a caller seeing filled() true knows value_ has been written.
        filled_.store(true);
    });
    return *value_;
}

}  // namespace vantorel
