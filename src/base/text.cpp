#include "base/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vantorel {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// ICU's UnicodeString indexes with int32_t, so case mapping runs over pieces well below that
// bound. Even a threefold growth under full mapping stays far inside it.
constexpr std::size_t kCaseMappingPiece = std::size_t{1} << 24;

// Reads the scalar value at `pos` and moves `pos` past it. An ill-formed sequence yields a
// negative value and is skipped as one maximal subpart, which is how ICU's own converters
// substitute U+FFFD, so counting, validation and conversion all agree on where a
// replacement character stands.
UChar32 next_scalar(std::string_view text, std::size_t& pos) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t index = static_cast<std::int64_t>(pos);
    UChar32 c = 0;
    U8_NEXT(bytes, index, length, c);
    pos = static_cast<std::size_t>(index);
    return c;
}

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}


// Splits a text into pieces that end on scalar boundaries, each at most kCaseMappingPiece bytes
// long. The text must be well-formed: only then is a run of continuation bytes at most three
// long, so stepping back over them always reaches the start of a character.
template <class MapPiece>
std::string map_case_in_pieces(std::string_view text, MapPiece map_piece) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = std::min(text.size(), start + kCaseMappingPiece);
        // Step back over continuation bytes so no character is cut in two.
        while (end < text.size() && end > start &&
               (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            --end;
        }
        icu::UnicodeString piece = icu::UnicodeString::fromUTF8(
            icu::StringPiece(text.data() + start, static_cast<int32_t>(end - start)));
        map_piece(piece);
        piece.toUTF8String(out);
        start = end;
    }
    return out;
}

std::string ascii_lower_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

}  // namespace

// Well-formed UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text) {
    if (is_valid_utf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (next_scalar(text, pos) < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(text.substr(start, pos - start));
        }
    }
    return out;
}

void hex_lower(std::string_view bytes, std::string& out) {
    out.reserve(out.size() + bytes.size() * 2);
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        out.push_back(kHexDigits[value >> 4]);
        out.push_back(kHexDigits[value & 0x0F]);
    }
}

std::string hex_lower_string(std::string_view bytes) {
    std::string out;
    hex_lower(bytes, out);
    return out;
}

std::string lower_case_full(std::string_view text) {
    // The root locale maps ASCII letters to ASCII letters only, so plain names skip ICU.
    if (is_ascii(text)) {
        return ascii_lower_text(text);
    }
    const std::string clean = replace_invalid_utf8(text);
    return map_case_in_pieces(clean, [](icu::UnicodeString& piece) {
        piece.toLower(icu::Locale::getRoot());
    });
}

std::string upper_case_full(std::string_view text) {
    if (is_ascii(text)) {
        return ascii_upper(text);
    }
    const std::string clean = replace_invalid_utf8(text);
    return map_case_in_pieces(clean, [](icu::UnicodeString& piece) {
        piece.toUpper(icu::Locale::getRoot());
    });
}

// std::string compares through char_traits<char>, which orders bytes as unsigned char, so
// this is the plain byte order of the UTF-8 forms with a prefix sorting first.
bool name_less_case_insensitive(std::string_view a, std::string_view b) {
    return lower_case_full(a) < lower_case_full(b);
}

bool environment_name_less(std::string_view a, std::string_view b) {
    return upper_case_full(a) < upper_case_full(b);
}

std::string trim_unicode_whitespace(std::string_view text) {
    // Find the first and the last scalar that is not White_Space; ill-formed bytes are not
    // white space and stay exactly as given.
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const UChar32 c = next_scalar(text, pos);
        if (c < 0 || !u_isUWhiteSpace(c)) {
            if (begin == text.size()) {
                begin = start;
            }
            end = pos;
        }
    }
    if (begin >= end) {
        return std::string();
    }
    return std::string(text.substr(begin, end - begin));
}

std::size_t scalar_count(std::string_view text) {
    std::size_t count = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        next_scalar(text, pos);
        ++count;
    }
    return count;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Eight ASCII bytes at a time: the texts checked are mostly ASCII.
        if (std::uint64_t word = 0; text.size() - pos >= sizeof word) {
            std::memcpy(&word, text.data() + pos, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                pos += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++pos;
            continue;
        }
        if (next_scalar(text, pos) < 0) {
            return false;
        }
    }
    return true;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && ascii_equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string join_sentences(std::string first, std::string_view next) {
    if (first.empty() || (first.back() != '.' && first.back() != '?' && first.back() != '!')) first += '.';
    first += ' ';
    first.append(next);
    return first;
}

}  // namespace vantorel
