// SipHash-1-3: the streaming hasher against a one-shot implementation written here from the
// published description, over the reference inputs (bytes 0, 1, ..., n-1 for n = 0..63, key
// 00..0f), plus a few pinned values.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "workspace/siphash.hpp"

namespace vantorel {
namespace {

// One-shot reference: message padded and processed as a whole, rounds written out per word.
std::uint64_t reference_siphash13(std::uint64_t k0, std::uint64_t k1, const std::string& message) {
    auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    // The four state words mix the two key halves with SipHash's fixed constants: k0 goes into
    // v[0] and v[2], k1 into v[1] and v[3]. With a zero key the state is just the constants.
    std::uint64_t v[4] = {k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL,
                          k0 ^ 0x6c7967656e657261ULL, k1 ^ 0x7465646279746573ULL};
    auto round = [&] {
        v[0] += v[1]; v[1] = rotl(v[1], 13); v[1] ^= v[0]; v[0] = rotl(v[0], 32);
        v[2] += v[3]; v[3] = rotl(v[3], 16); v[3] ^= v[2];
        v[0] += v[3]; v[3] = rotl(v[3], 21); v[3] ^= v[0];
        v[2] += v[1]; v[1] = rotl(v[1], 17); v[1] ^= v[2]; v[2] = rotl(v[2], 32);
    };
    // Pad to a multiple of eight with zeros and put the length's low byte last.
    std::string padded = message;
    // The extra block guarantees at least one spare byte for the length: 0 and 7 bytes pad to 8, 8
    // bytes pad to 16, 63 pad to 64. Without the + 1, an 8-byte message would lose its last byte
    // to the length.
    padded.resize((message.size() / 8 + 1) * 8, '\0');
    padded.back() = static_cast<char>(message.size() & 0xff);
    for (std::size_t i = 0; i < padded.size(); i += 8) {
        std::uint64_t m = 0;
        // Going from byte 7 down to byte 0 leaves the first byte lowest, which is little-endian on
        // every host. The cast stops bytes of 0x80 and above from sign-extending over the rest of
        // the word.
        for (int b = 7; b >= 0; --b) m = (m << 8) | static_cast<unsigned char>(padded[i + b]);
        // Each word enters v[3] before the round and v[0] after it. The single round between them
        // is the "1" in SipHash-1-3, and the three rounds after the loop are the "3".
        v[3] ^= m;
        round();
        v[0] ^= m;
    }
    v[2] ^= 0xff;
    round();
    round();
    round();
    return v[0] ^ v[1] ^ v[2] ^ v[3];
}

constexpr std::uint64_t kKey0 = 0x0706050403020100ULL;  // bytes 00..07 little-endian
constexpr std::uint64_t kKey1 = 0x0f0e0d0c0b0a0908ULL;  // bytes 08..0f

std::string reference_input(std::size_t length) {
    std::string input;
    for (std::size_t i = 0; i < length; ++i) input.push_back(static_cast<char>(i));
    return input;
}

TEST(SipHash13, MatchesTheReferenceForEveryInputLengthAndEverySplit) {
    for (std::size_t length = 0; length < 64; ++length) {
        const std::string input = reference_input(length);
        const std::uint64_t expected = reference_siphash13(kKey0, kKey1, input);
        // Sizes 1, 3, 7 and 13 make writes end inside an eight-byte word, 8 keeps them aligned,
        // and 64 passes even the longest input in one call. At length 0 no write happens at all.
        for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), std::size_t(8),
                                  std::size_t(13), std::size_t(64)}) {
            SipHasher13 hasher(kKey0, kKey1);
            for (std::size_t at = 0; at < input.size(); at += piece) {
                // substr clamps the count at the end of the input, so a length of 10 in pieces of
                // 7 is written as 7 and then 3 bytes.
                hasher.write(std::string_view(input).substr(at, piece));
            }
            EXPECT_EQ(hasher.finish(), expected) << "length " << length << " piece " << piece;
        }
    }
}

TEST(SipHash13, PinnedValues) {
    struct Case {
        std::uint64_t k0, k1;
        std::string input;
        std::uint64_t value;
    };
    // Both implementations are held to these values, so a mistake they shared would still show.
    // Length 8 ends in a block holding nothing but the length, while 63 fills the last block with
    // seven data bytes.
    const Case cases[] = {
        {kKey0, kKey1, reference_input(0), 0xabac0158050fc4dcULL},
        {kKey0, kKey1, reference_input(1), 0xc9f49bf37d57ca93ULL},
        {kKey0, kKey1, reference_input(8), 0x369095118d299a8eULL},
        {kKey0, kKey1, reference_input(63), 0x9d199062b7bbb3a8ULL},
        {0, 0, "", 0xd1fba762150c532cULL},
        {0, 0, "abc", 0xc03bc3a0042630f2ULL},
    };
    for (const Case& c : cases) {
        SipHasher13 hasher(c.k0, c.k1);
        hasher.write(c.input);
        EXPECT_EQ(hasher.finish(), c.value) << c.input.size();
        EXPECT_EQ(reference_siphash13(c.k0, c.k1, c.input), c.value) << c.input.size();
    }
    // Keys default to zero.
    EXPECT_EQ(SipHasher13().finish(), 0xd1fba762150c532cULL);
}

TEST(SipHash13, NumbersAreFedAsLittleEndianBytesAndFinishCanBeRepeated) {
    SipHasher13 numbers;
    numbers.write_u64(0x0807060504030201ULL);
    numbers.write_u32(0x0c0b0a09U);
    numbers.write_u8(0x0d);
    SipHasher13 bytes;
    bytes.write(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d", 13));
    EXPECT_EQ(numbers.finish(), bytes.finish());
    EXPECT_EQ(numbers.finish(), numbers.finish());
    // More input after a finish still counts.
    const std::uint64_t before = numbers.finish();
    // A zero byte looks just like the padding after the 13 bytes already written, so the hash
    // differs here only through the length byte, which goes from 13 to 14.
    numbers.write_u8(0);
    EXPECT_NE(numbers.finish(), before);
}

TEST(SipHash13, HexHasSixteenLowerCaseDigitsWithLeadingZeros) {
    EXPECT_EQ(hex_u64(0), "0000000000000000");
    EXPECT_EQ(hex_u64(0xabcULL), "0000000000000abc");
    EXPECT_EQ(hex_u64(0xFEDCBA9876543210ULL), "fedcba9876543210");
}

}  // namespace
}  // namespace vantorel
