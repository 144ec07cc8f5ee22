/*
 * Reduces a UUID text to 32 lower-case hex digits and rebuilds the hyphenated form from them.
 * canonical_uuid strips braces or the URN prefix and leaves the digits to hex_digits_of;
 * new_uuid_v4 sends its random bytes down the same path, so both give one spelling.
 */
#include "base/uuid.hpp"

#include <sodium.h>

#include "base/text.hpp"

namespace vantorel {

namespace {

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> hex_digits_of(std::string_view text) {
    std::string digits;
    if (text.size() == 32) {
        digits = text;
    } else if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Hyphens follow digits 8, 12, 16 and 20, which puts them at positions 8, 13, 18 and
            // 23 of the 36 characters.
            const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
            if (hyphen_place) {
                if (text[i] != '-') return std::nullopt;
            } else {
                digits += text[i];
            }
        }
    } else {
        return std::nullopt;
    }
    for (char& c : digits) {
        if (!is_hex(c)) return std::nullopt;
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    }
    return digits;
}

}  // namespace

std::optional<std::string> canonical_uuid(std::string_view text) {
    constexpr std::string_view urn = "urn:uuid:";
    std::optional<std::string> digits;
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
        digits = hex_digits_of(text.substr(1, 36));
    } else if (text.size() == urn.size() + 36 && text.starts_with(urn)) {
        // The prefix is compared exactly, so "URN:UUID:" in capitals falls to the last branch and
        // fails there on its length of 45.
        digits = hex_digits_of(text.substr(urn.size()));
    } else {
        digits = hex_digits_of(text);
    }
    if (!digits) return std::nullopt;
    return digits->substr(0, 8) + "-" + digits->substr(8, 4) + "-" + digits->substr(12, 4) + "-" +
           digits->substr(16, 4) + "-" + digits->substr(20);
}

std::string new_uuid_v4() {
    // A local static runs sodium_init once, before the first draw, even when threads race here.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // Keeps the low nibble and sets the high one to 4: 0xAB becomes 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // Keeps the low six bits and sets the top two to 10: 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string hex = hex_lower_string(std::string_view(reinterpret_cast<char*>(bytes), 16));
    return *canonical_uuid(hex);
}

}  // namespace vantorel
