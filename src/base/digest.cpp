/*
 * Hashes a byte string with libsodium's one-shot SHA-256 and passes the 32 raw bytes to
 * hex_lower_string, which writes two characters for each.
 */
#include "base/digest.hpp"

#include <sodium.h>

#include <array>

#include "base/text.hpp"

namespace vantorel {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return hex_lower_string(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vantorel
