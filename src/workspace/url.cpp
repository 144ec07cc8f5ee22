/*
 * Turns text into a Url record by the browser rules for absolute URLs, and writes such a record
 * back to text. parse_url decodes and trims the input, then a state machine walks it one code
 * point at a time, filling in scheme, credentials, host, port, path, query and fragment, each
 * percent-encoded as it is stored. Host text is collected whole and then becomes an IPv6 address,
 * an IPv4 address, an ASCII domain or an opaque host, depending on its brackets, its last label
 * and the scheme. Because the stored parts are already normalized, href and pathname only join
 * them. Failure at any step gives no URL at all, not a partial one.
 */
#include "workspace/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include <unicode/uidna.h>
#include <unicode/utf8.h>

namespace vantorel {
namespace {

// Marks the end of input. It lies above U+10FFFF, so no code point from decode_utf8 can be
// mistaken for it.
constexpr char32_t kEof = 0xFFFFFFFF;
constexpr char32_t kReplacement = 0xFFFD;

// ---------------------------------------------------------------------------------------------
// Code points and percent-encoding

std::u32string decode_utf8(std::string_view text) {
    // Ill-formed UTF-8 never fails here: U8_NEXT returns a negative value for it and steps on, and
    // U+FFFD takes its place. The byte count is an upper bound for the number of code points, so
    // the reserve suffices.
    std::u32string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t index = 0;
    while (index < length) {
        UChar32 c = 0;
        U8_NEXT(bytes, index, length, c);
        out.push_back(c < 0 ? kReplacement : static_cast<char32_t>(c));
    }
    return out;
}

// Picks the sequence length by range and spreads the bits six at a time over the continuation
// bytes: U+00E9 becomes C3 A9. It does not check for surrogates or values above U+10FFFF, so
// callers must pass real code points.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string to_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) append_utf8(out, c);
    return out;
}

bool is_ascii_alpha(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_ascii_hex(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }
// Needs a character that is_ascii_hex accepts; nothing else is refused here. 'F' is lowered to 'f'
// and gives 5 + 10 = 15.
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a') + 10;
}

bool in_text(char32_t c, std::u32string_view members) {
    return members.find(c) != std::u32string_view::npos;
}

// The percent-encode sets, each a superset of the one before it (special-query apart).
enum class EncodeSet { c0_control, fragment, query, special_query, path, userinfo };

bool in_set(char32_t c, EncodeSet set) {
    // Control characters, DEL and everything outside ASCII are escaped in every set, so the switch
    // below decides only about printable ASCII.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            // No set contains "%", so escapes already present in the input pass through unchanged
            // instead of being escaped twice.
            return in_text(c, U" \"<>`");
        case EncodeSet::query:
            return in_text(c, U" \"#<>");
        case EncodeSet::special_query:
            return in_text(c, U" \"#<>'");
        case EncodeSet::path:
            return in_text(c, U" \"#<>?`{}");
        case EncodeSet::userinfo:
            return in_text(c, U" \"#<>?`{}/:;=@[\\]^|");
    }
    return true;
}

void percent_encode(std::string& out, char32_t c, EncodeSet set) {
    if (!in_set(c, set)) {
        // The narrowing loses nothing, since in_set has already claimed every code point above
        // 0x7E.
        out.push_back(static_cast<char>(c));
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Escapes work on UTF-8 bytes, not on code points, so one character can give several: U+00E9
    // is written as "%C3%A9".
    std::string bytes;
    append_utf8(bytes, c);
    for (unsigned char byte : bytes) {
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0F]);
    }
}

// Decodes in one pass and does not look at its own output again: "%2541" gives "%41", not "A". A
// "%" without two hexadecimal digits after it is kept as it stands. The result may be arbitrary
// bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '%' && i + 2 < bytes.size() &&
            is_ascii_hex(static_cast<unsigned char>(bytes[i + 1])) &&
            is_ascii_hex(static_cast<unsigned char>(bytes[i + 2]))) {
            out.push_back(static_cast<char>(
                hex_value(static_cast<unsigned char>(bytes[i + 1])) * 16 +
                hex_value(static_cast<unsigned char>(bytes[i + 2]))));
            i += 2;
        } else {
            out.push_back(bytes[i]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
    // The explicit length is needed because the list begins with a NUL, at which a length taken
    // from the terminator would stop.
    return in_text(c, std::u32string_view(U"\0\t\n\r #/:<>?@[\\]^|", 17));
}

// Stricter than the opaque host rule: "%" is refused as well, because a domain has been
// percent-decoded by the time it is tested.
bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Gives at least one part, even for empty text, so callers may use back() without a check. Empty
// labels are kept: "a..b." gives "a", "", "b" and "". The parts point into `text`, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, dot - start));
        start = dot + 1;
    }
}

// Numbers above 2^32 fail wherever they stand, so the value saturates just above that.
constexpr std::uint64_t kIpv4Saturated = (std::uint64_t{1} << 40);

// Reads one part of an IPv4 address, with the radix taken from its prefix: "0x1F" is 31, "010" is
// 8 and a lone "0" is decimal zero. Empty text or a digit outside the radix gives none, so "08"
// fails.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        // After the prefix is removed nothing may be left, as in "0x"; the loop then does not run
        // and the value is 0.
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<unsigned char>(ch);
        int digit = -1;
        if (radix == 16 && is_ascii_hex(c)) digit = hex_value(c);
        if (radix == 10 && is_ascii_digit(c)) digit = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        if (digit < 0) return std::nullopt;
        // Capping at each digit keeps a long row of digits from wrapping round to a small, valid
        // number. At the cap, 2^40 times 16 plus 15 still fits in 64 bits.
        value = std::min(kIpv4Saturated, value * static_cast<std::uint64_t>(radix) +
                                              static_cast<std::uint64_t>(digit));
    }
    return value;
}

bool ends_in_a_number(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty()) {
        // Only one trailing dot is forgiven; the empty text has no label before it to look at.
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        return true;
    }
    // Catches the hexadecimal forms, such as a last label of "0x7f".
    return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts = split_dots(host);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        std::optional<std::uint64_t> number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    // With n numbers the last one has 5 - n bytes to fill: the limit is 2^32 for one number, 2^24
    // for two and 2^8 for four.
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        // Number i belongs in byte 3 - i counted from the low end. For "127.1" this adds 127 << 24
        // to the 1 already there.
        address += numbers[i] << (8 * (3 - i));
    }
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift > 0) out.push_back('.');
    }
    return out;
}

// Takes the text between the brackets and returns the shortest lower-case form with the brackets
// put back. Pieces are stored from the left as they are read; if "::" occurred, those after it are
// moved to the right end afterwards.
std::optional<std::string> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t pointer = 0;
    // Reading past the end gives kEof, so the lookahead below needs no bounds checks of its own.
    auto at = [&](std::size_t index) { return index < input.size() ? input[index] : kEof; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        // The "::" takes up a piece of its own, so it stands for at least one zero piece.
        // `compress` holds the index just after it.
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != kEof) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            // A second "::" would leave it open how many zeros each one stands for.
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        // Stops after four digits, so a fifth one is met by the checks below and fails as an
        // unexpected character.
        while (length < 4 && is_ascii_hex(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hexadecimal were really the first decimal number of an IPv4
            // tail, so go back and read them again.
            pointer -= length;
            // The IPv4 tail fills two pieces, so it must start at piece 6 or earlier.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != kEof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (is_ascii_digit(at(pointer))) {
                    const unsigned number = at(pointer) - '0';
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        // A digit after a leading zero is refused: "0" is fine, "01" is not. The
                        // octal forms of parse_ipv4_number do not exist here.
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    // Testing after each digit also keeps the number from growing large enough to
                    // overflow.
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            // A single colon at the end, as in "1:2:", has no piece after it. A closing "::" gets
            // past this test, because its second colon is still to come.
            if (at(pointer) == kEof) return std::nullopt;
        } else if (at(pointer) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Moves the pieces after "::" to the end, last one first, leaving zeros in between. For
        // "1::2" the 2 was stored at index 2 with `compress` at 2, so one swap exchanges it with
        // the zero at index 7.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        // Without "::" all eight pieces must have been written out.
        return std::nullopt;
    }

    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> run_start;
    // Starting at 1 means that a single zero piece never beats it; the strict comparison below
    // keeps the earlier of two equal runs.
    std::size_t run_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && address[end] == 0) ++end;
        if (end - i > run_length) {
            run_start = i;
            run_length = end - i;
        }
        i = end;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (run_start && i == *run_start) {
            // The piece before the run has already written its colon, so one more completes the
            // "::"; at the very start there is none and both are needed.
            out += (i == 0) ? "::" : ":";
            // Goes to the last zero of the run; the loop's own increment then steps past it.
            i += run_length - 1;
            continue;
        }
        const unsigned piece = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            // Skips leading zeros but writes the last digit in any case: 0x00ab gives "ab" and 0
            // gives "0".
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

struct IdnaDeleter {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the process: ICU documents the UTS #46 object as safe to share between
// threads once opened.
const UIDNA* uts46() {
    // The static local is initialized once, even when several threads arrive together.
    static const std::unique_ptr<UIDNA, IdnaDeleter> converter = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* opened = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                            UIDNA_NONTRANSITIONAL_TO_ASCII |
                                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                        &status);
        // A failed opening is kept as null and not tried again, so from then on domain_to_ascii
        // refuses every domain that needs ICU.
        return std::unique_ptr<UIDNA, IdnaDeleter>(U_SUCCESS(status) ? opened : nullptr);
    }();
    return converter.get();
}

// Browsers run ToASCII without hyphen checks and without DNS length checks; only these errors
// make a host unusable.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Such labels hold punycode, which has to be checked by ICU even though they are plain ASCII. The
// prefix counts in either case.
bool starts_with_ace_prefix(std::string_view label) {
    return label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
           (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-';
}

// Gives the lower-case ASCII form of a domain, or none if ICU reports an error that matters, the
// result is empty or it holds a forbidden character.
std::optional<std::string> domain_to_ascii(std::string_view domain) {
    std::string result;
    const bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80;
    });
    const std::vector<std::string_view> labels = split_dots(domain);
    if (ascii && std::none_of(labels.begin(), labels.end(), starts_with_ace_prefix)) {
        // An ASCII domain without punycode labels maps to its lower-case form; this shortcut is
        // what browsers take too, and it keeps ICU out of the common case.
        result.reserve(domain.size());
        for (char c : domain) result.push_back(static_cast<char>(ascii_lower(c)));
    } else {
        const UIDNA* converter = uts46();
        if (converter == nullptr) return std::nullopt;
        // The first size is a guess that should normally do. If it is too small, ICU reports the
        // length it needs and the second attempt uses that; a further overflow counts as a
        // failure.
        std::string output(domain.size() * 4 + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UErrorCode status = U_ZERO_ERROR;
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            const int32_t written = uidna_nameToASCII_UTF8(
                converter, domain.data(), static_cast<int32_t>(domain.size()), output.data(),
                static_cast<int32_t>(output.size()), &info, &status);
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                output.assign(static_cast<std::size_t>(written) + 1, '\0');
                continue;
            }
            if (U_FAILURE(status)) return std::nullopt;
            if ((info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
            output.resize(static_cast<std::size_t>(written));
            result = std::move(output);
            break;
        }
    }
    // Empty label errors are ignored above, so a domain that comes out entirely empty has to be
    // caught here.
    if (result.empty()) return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

// Host of a URL whose scheme is not special. Letter case, existing escapes and number forms stay
// as they were written; only control and non-ASCII characters are escaped. Empty text gives an
// empty host, not a failure.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    std::string out;
    for (char32_t c : input) {
        if (is_forbidden_host_code_point(c)) return std::nullopt;
        percent_encode(out, c, EncodeSet::c0_control);
    }
    return out;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    // Brackets are tested before `is_opaque`, so IPv6 addresses are checked and normalized under
    // every scheme.
    if (!input.empty() && input.front() == '[') {
        // The size test is for a lone "[", and keeps the subtraction below from wrapping round.
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (is_opaque) return parse_opaque_host(input);
    // Percent-decoded bytes that are not UTF-8 become U+FFFD, which no domain may hold.
    const std::string domain = to_utf8(decode_utf8(percent_decode(to_utf8(input))));
    std::optional<std::string> ascii = domain_to_ascii(domain);
    if (!ascii) return std::nullopt;
    // Tested on the converted text, so a number written with escapes is recognized too: "%31" has
    // become "1" by now.
    if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
    return ascii;
}

// ---------------------------------------------------------------------------------------------
// The parser

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// These schemes treat "\" like "/" and have their hosts read as domains or addresses. "file"
// belongs here although it has no default port.
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// A template because it is used on both the UTF-32 buffer and the UTF-8 path segment. "C|" is
// accepted as an old spelling of "C:".
template <class Text>
bool is_windows_drive_letter(const Text& text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<char32_t>(text[0])) &&
           (text[1] == ':' || text[1] == '|');
}

// Takes only the form with ":", which is what the path state stores after replacing "|".
bool is_normalized_windows_drive_letter(std::string_view text) {
    return text.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(text[0])) &&
           text[1] == ':';
}

// Lowers only `text`, so `lower` must already be in lower case.
bool equals_lower_ascii(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (ascii_lower(static_cast<unsigned char>(text[i])) !=
            static_cast<unsigned char>(lower[i])) {
            return false;
        }
    }
    return true;
}

// Segments reach this with their escapes intact, so the escaped dot has to be recognized as well;
// otherwise "%2e" would survive as an ordinary segment.
bool is_single_dot_segment(std::string_view segment) {
    return segment == "." || equals_lower_ascii(segment, "%2e");
}

bool is_double_dot_segment(std::string_view segment) {
    return segment == ".." || equals_lower_ascii(segment, ".%2e") ||
           equals_lower_ascii(segment, "%2e.") ||
           equals_lower_ascii(segment, "%2e%2e");
}

enum class State {
    scheme_start,
    scheme,
    special_authority_slashes,
    special_authority_ignore_slashes,
    path_or_authority,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

// Holds the position, the state and the partly built Url for a single parse. A step that wants the
// next state to see the same character moves the pointer back by one, which cancels the advance in
// run.
class Parser {
public:
    // Expects the output of prepare_input; the states do not look for tabs, line breaks or
    // surrounding spaces.
    explicit Parser(std::u32string input) : input_(std::move(input)) {}

    // Feeds every code point and then kEof to step. Use it once per object, since it moves the
    // result out.
    std::optional<Url> run() {
        const auto size = static_cast<std::ptrdiff_t>(input_.size());
        for (;;) {
            if (!step(pointer_ < size ? input_[static_cast<std::size_t>(pointer_)] : kEof)) {
                return std::nullopt;
            }
            if (pointer_ >= size) break;
            ++pointer_;
        }
        return std::move(url_);
    }

private:
    bool remaining_starts_with(char32_t c) const {
        const std::size_t next = static_cast<std::size_t>(pointer_ + 1);
        return next < input_.size() && input_[next] == c;
    }

    bool special() const { return special_; }

    void shorten_path() {
        if (url_.scheme == "file" && url_.path.size() == 1 &&
            is_normalized_windows_drive_letter(url_.path.front())) {
            return;
        }
        if (!url_.path.empty()) url_.path.pop_back();
    }

    // One pass of the state machine over the code point `c` (kEof at the end). False on failure.
    bool step(char32_t c) {
        switch (state_) {
            case State::scheme_start:
                // Without a base URL, text that does not begin with a scheme is no URL.
                if (!is_ascii_alpha(c)) return false;
                buffer_.push_back(ascii_lower(c));
                state_ = State::scheme;
                return true;

            case State::scheme:
                if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer_.push_back(ascii_lower(c));
                    return true;
                }
                if (c != ':') return false;
                url_.scheme = to_utf8(buffer_);
                buffer_.clear();
                // Must be set before any later state runs, as their choice of delimiters, host
                // rules and query set depends on it.
                special_ = is_special_scheme(url_.scheme);
                if (url_.scheme == "file") {
                    state_ = State::file;
                } else if (special()) {
                    state_ = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state_ = State::path_or_authority;
                    // Skips the slash just seen, so path_or_authority starts on the character
                    // after it.
                    ++pointer_;
                } else {
                    // No slash after a scheme that is not special, as in "mailto:a@b": the rest is
                    // kept as one text without segments or dot handling.
                    url_.has_opaque_path = true;
                    state_ = State::opaque_path;
                }
                return true;

            case State::special_authority_slashes:
                state_ = State::special_authority_ignore_slashes;
                if (c == '/' && remaining_starts_with('/')) {
                    ++pointer_;
                } else {
                    --pointer_;
                }
                return true;

            case State::special_authority_ignore_slashes:
                if (c != '/' && c != '\\') {
                    state_ = State::authority;
                    --pointer_;
                }
                return true;

            case State::path_or_authority:
                if (c == '/') {
                    state_ = State::authority;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::authority:
                if (c == '@') {
                    // An earlier "@" turned out to belong to the credentials, so it is put back in
                    // escaped form. "a:b@c@h" gives the user "a", the password "b%40c" and the
                    // host "h".
                    if (at_sign_seen_) buffer_.insert(0, U"%40");
                    at_sign_seen_ = true;
                    for (char32_t code_point : buffer_) {
                        // Only the first colon separates user from password; later ones are
                        // escaped into the password. The flag outlives this loop, so text after a
                        // further "@" also goes to the password.
                        if (code_point == ':' && !password_token_seen_) {
                            password_token_seen_ = true;
                            continue;
                        }
                        percent_encode(password_token_seen_ ? url_.password : url_.username,
                                       code_point, EncodeSet::userinfo);
                    }
                    buffer_.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    if (at_sign_seen_ && buffer_.empty()) return false;
                    // What was collected since the last "@" is the host and perhaps a port. Go
                    // back by its length plus one, so that after the advance in run the host state
                    // begins at its first character.
                    pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
                    buffer_.clear();
                    state_ = State::host;
                } else {
                    buffer_.push_back(c);
                }
                return true;

            case State::host:
                // Inside brackets a colon is part of an IPv6 address and does not start the port.
                if (c == ':' && !inside_brackets_) {
                    if (buffer_.empty()) return false;
                    std::optional<std::string> host = parse_host(buffer_, !special());
                    if (!host) return false;
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' ||
                           (special() && c == '\\')) {
                    --pointer_;
                    if (special() && buffer_.empty()) return false;
                    std::optional<std::string> host = parse_host(buffer_, !special());
                    if (!host) return false;
                    url_.host = std::move(*host);
                    buffer_.clear();
                    state_ = State::path_start;
                } else {
                    if (c == '[') inside_brackets_ = true;
                    if (c == ']') inside_brackets_ = false;
                    buffer_.push_back(c);
                }
                return true;

            case State::port:
                if (is_ascii_digit(c)) {
                    buffer_.push_back(c);
                    return true;
                }
                if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                    if (!buffer_.empty()) {
                        std::uint32_t value = 0;
                        for (char32_t digit : buffer_) {
                            value = value * 10 + (digit - '0');
                            // Checked at every digit, so the 32-bit value cannot overflow however
                            // many digits follow. Leading zeros do no harm: "0080" is 80.
                            if (value > 65535) return false;
                        }
                        const auto port = static_cast<std::uint16_t>(value);
                        if (default_port(url_.scheme) == port) {
                            url_.port.reset();
                        } else {
                            url_.port = port;
                        }
                        buffer_.clear();
                    }
                    state_ = State::path_start;
                    --pointer_;
                    return true;
                }
                return false;

            case State::file:
                url_.host = std::string();
                if (c == '/' || c == '\\') {
                    state_ = State::file_slash;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::file_slash:
                if (c == '/' || c == '\\') {
                    state_ = State::file_host;
                } else {
                    state_ = State::path;
                    --pointer_;
                }
                return true;

            case State::file_host:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --pointer_;
                    if (is_windows_drive_letter(buffer_)) {
                        // "file://C:/x" names a drive, not a host: the letter becomes the first
                        // path segment.
                        segment_ = to_utf8(buffer_);
                        // The buffer must be emptied because the query state collects its text
                        // there too. The pending slash is read again by the path state and closes
                        // the drive segment.
                        buffer_.clear();
                        state_ = State::path;
                    } else if (buffer_.empty()) {
                        url_.host = std::string();
                        state_ = State::path_start;
                    } else {
                        std::optional<std::string> host = parse_host(buffer_, false);
                        if (!host) return false;
                        if (*host == "localhost") host->clear();
                        url_.host = std::move(*host);
                        buffer_.clear();
                        state_ = State::path_start;
                    }
                } else {
                    buffer_.push_back(c);
                }
                return true;

            case State::path_start:
                if (special()) {
                    state_ = State::path;
                    if (c != '/' && c != '\\') --pointer_;
                } else if (c == '?') {
                    url_.query = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    state_ = State::path;
                    if (c != '/') --pointer_;
                }
                return true;

            case State::path: {
                const bool slash = c == '/' || (special() && c == '\\');
                // Characters are escaped as they arrive; the segment is judged only when a
                // delimiter or the end closes it.
                if (!(c == kEof || slash || c == '?' || c == '#')) {
                    percent_encode(segment_, c, EncodeSet::path);
                    return true;
                }
                if (is_double_dot_segment(segment_)) {
                    shorten_path();
                    // A dot segment at the end still leaves a trailing slash, which the empty
                    // segment stands for: "/a/b/.." gives "/a/". With a slash after it, the next
                    // segment provides that.
                    if (!slash) url_.path.emplace_back();
                } else if (is_single_dot_segment(segment_)) {
                    if (!slash) url_.path.emplace_back();
                } else {
                    if (url_.scheme == "file" && url_.path.empty() &&
                        is_windows_drive_letter(segment_)) {
                        // Only the first segment of a file path can be a drive, and "C|" is stored
                        // as "C:" so that shorten_path recognizes it.
                        segment_[1] = ':';
                    }
                    url_.path.push_back(segment_);
                }
                segment_.clear();
                if (c == '?') {
                    url_.query = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::fragment;
                }
                return true;
            }

            case State::opaque_path:
                if (c == '?') {
                    url_.query = std::string();
                    state_ = State::query;
                } else if (c == '#') {
                    url_.fragment = std::string();
                    state_ = State::fragment;
                } else if (c != kEof) {
                    // Uses the smallest set, so spaces and quotes inside an opaque path stay as
                    // they are.
                    percent_encode(url_.opaque_path, c, EncodeSet::c0_control);
                }
                return true;

            case State::query:
                if (c == '#' || c == kEof) {
                    // Special schemes also escape the apostrophe in a query; for others it stays.
                    const EncodeSet set = special() ? EncodeSet::special_query : EncodeSet::query;
                    for (char32_t code_point : buffer_) {
                        percent_encode(*url_.query, code_point, set);
                    }
                    buffer_.clear();
                    if (c == '#') {
                        url_.fragment = std::string();
                        state_ = State::fragment;
                    }
                } else {
                    buffer_.push_back(c);
                }
                return true;

            case State::fragment:
                if (c != kEof) percent_encode(*url_.fragment, c, EncodeSet::fragment);
                return true;
        }
        // Each state above returns by itself; this only serves a value outside the enumeration.
        return false;
    }

    std::u32string input_;
    std::ptrdiff_t pointer_ = 0;
    State state_ = State::scheme_start;
    Url url_;
    // Kept from the end of the scheme state, so the scheme is not compared again for each
    // character.
    bool special_ = false;
    // Raw code points of the part being read: scheme, credentials, host, port or query. Each state
    // that finishes a part must clear it for the next.
    std::u32string buffer_;
    // The current path segment, already percent-encoded, unlike the buffer.
    std::string segment_;
    bool at_sign_seen_ = false;
    bool inside_brackets_ = false;
    bool password_token_seen_ = false;
};

// Lets pasted text with surrounding spaces or line breaks inside be parsed: a line break in the
// middle of "http" simply disappears. Spaces inside are kept and left to the states.
std::u32string prepare_input(std::string_view text) {
    std::u32string input = decode_utf8(text);
    // Leading and trailing C0 controls and spaces go, then every tab and line break inside.
    std::size_t begin = 0;
    std::size_t end = input.size();
    while (begin < end && input[begin] <= 0x20) ++begin;
    while (end > begin && input[end - 1] <= 0x20) --end;
    std::u32string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char32_t c = input[i];
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

// A missing host and an empty one both give empty text here; look at `host` itself to tell them
// apart.
std::string Url::hostname() const { return host.value_or(std::string()); }

// Each segment brings its own leading slash, so the segments "a" and "" give "/a/", and no
// segments give empty text.
std::string Url::pathname() const {
    if (has_opaque_path) return opaque_path;
    std::string out;
    for (const std::string& segment : path) {
        out.push_back('/');
        out += segment;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        // A password without a user name is written as ":secret@" with its colon, so it is read
        // back as a password.
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out.push_back('@');
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    }
    // Without a host, a path beginning with an empty segment would read as an authority.
    if (!host && !has_opaque_path && path.size() > 1 && path.front().empty()) out += "/.";
    out += pathname();
    // Present but empty parts still write their "?" or "#".
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::optional<Url> parse_url(std::string_view input) {
    return Parser(prepare_input(input)).run();
}

bool is_loopback_host(const std::string& host) {
    // parse_ipv6 writes its result with brackets and in shortest form, so "[0:0:0:0:0:0:0:1]" has
    // become "[::1]" by the time it is compared. The comparison is exact and expects a host in
    // lower case.
    if (host == "localhost" || host == "[::1]") return true;
    // The parser has already brought every IPv4 form to dotted decimal.
    return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace vantorel
