#pragma once

#include <string>
#include <string_view>

namespace vantorel {

// The SHA-256 of `bytes` as 64 lower-case hex digits: the form manifests and attestations carry.
std::string sha256_hex(std::string_view bytes);

}  // namespace vantorel
