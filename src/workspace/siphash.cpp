/*
 * Computes a 64-bit keyed hash over bytes fed in pieces, and prints such a value as hex. The keys
 * seed four state words; write() folds whole 8-byte blocks into them and parks the remainder in
 * tail_, and the number writers pass their bytes through it too. finish() closes a copy of the
 * state.
 */
#include "workspace/siphash.hpp"

#include <bit>

namespace vantorel {

namespace {

// The rotation counts and the order of the steps define the hash; changing either changes the
// resulting values.
inline void sip_round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
}

inline void compress(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3,
                     std::uint64_t block) {
    v3 ^= block;
    sip_round(v0, v1, v2, v3);
    v0 ^= block;
}

}  // namespace

SipHasher13::SipHasher13(std::uint64_t key0, std::uint64_t key1)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL) {}

void SipHasher13::write(std::string_view bytes) {
    length_ += bytes.size();
    std::size_t i = 0;
    // Complete the block left over from the previous write first.
    while (tail_size_ != 0 && i < bytes.size()) {
        // The unsigned cast stops a byte of 0x80 or more from sign-extending over the higher
        // bytes.
        tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i++])) << (8 * tail_size_);
        if (++tail_size_ == 8) {
            compress(v0_, v1_, v2_, v3_, tail_);
            tail_ = 0;
            tail_size_ = 0;
        }
    }
    // Here the tail is empty or the input used up. With 5 bytes buffered, a write of 12 spends 3
    // on the tail, 8 on one block and leaves 1.
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t block = 0;
        for (std::size_t b = 0; b < 8; ++b) {
            block |= std::uint64_t(static_cast<unsigned char>(bytes[i + b])) << (8 * b);
        }
        compress(v0_, v1_, v2_, v3_, block);
    }
    for (; i < bytes.size(); ++i) {
        tail_ |= std::uint64_t(static_cast<unsigned char>(bytes[i])) << (8 * tail_size_++);
    }
}

void SipHasher13::write_u8(std::uint8_t value) {
    char byte = static_cast<char>(value);
    write(std::string_view(&byte, 1));
}

void SipHasher13::write_u32(std::uint32_t value) {
    char bytes[4];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    write(std::string_view(bytes, 4));
}

void SipHasher13::write_u64(std::uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    write(std::string_view(bytes, 8));
}

std::uint64_t SipHasher13::finish() const {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    // At most 7 tail bytes leave the top byte free for the length modulo 256: "abc" gives
    // 0x0300000000636261.
    compress(v0, v1, v2, v3, tail_ | (length_ << 56));
    v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

std::string hex_u64(std::uint64_t value) {
    constexpr char digits[] = "0123456789abcdef";
    std::string buffer(16, '0');
    // Fills from the right, so 0x2a becomes "000000000000002a".
    for (int i = 15; i >= 0; --i) {
        buffer[i] = digits[value & 0xf];
        value >>= 4;
    }
    return buffer;
}

}  // namespace vantorel
