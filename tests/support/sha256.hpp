// SHA-256 in lower-case hex straight from libsodium, so that expected fingerprints do not come
// from the digest code under test.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <sodium.h>

#include "base/text.hpp"

namespace vantorel::testing {

inline std::string sha256_of(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                       bytes.size());
    return hex_lower_string(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vantorel::testing
