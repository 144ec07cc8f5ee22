// SipHash-1-3 (one compression round per block, three finalisation rounds), streaming.
//
// The workspace revision hashes a whole workspace through one hasher, so input arrives in many
// small pieces; the hasher buffers the tail of an incomplete 8-byte block between writes and
// gives the same value however the input is split. Keys default to zero: the revision must be
// equal for equal input across calls and runs, and it is never a secret. finish() does not
// change the hasher, so more input may follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantorel {

class SipHasher13 {
public:
    explicit SipHasher13(std::uint64_t key0 = 0, std::uint64_t key1 = 0);

    void write(std::string_view bytes);
    void write_u8(std::uint8_t value);
    // Numbers are fed as their little-endian bytes of the stated width.
    void write_u32(std::uint32_t value);
    void write_u64(std::uint64_t value);

    std::uint64_t finish() const;

private:
    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;      // the bytes of the incomplete block, little-endian
    std::size_t tail_size_ = 0;   // 0..7
    std::uint64_t length_ = 0;    // total bytes written (only its low byte is used)
};

// The 64-bit value as 16 lower-case hexadecimal digits with leading zeros.
std::string hex_u64(std::uint64_t value);

}  // namespace vantorel
