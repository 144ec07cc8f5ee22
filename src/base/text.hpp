// Small text functions whose exact output shows in stored documents, identifiers and the order of
// lists: lower-case hexadecimal of digests, Unicode-aware orderings, trimming and counting.
// All are pure and thread-safe. Texts are UTF-8; invalid sequences count as U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantorel {

// Appends two lower-case hex digits per byte (high nibble first) to `out`.
void hex_lower(std::string_view bytes, std::string& out);
std::string hex_lower_string(std::string_view bytes);

// Full Unicode lower/upper-casing (a character may map to several), as UTF-8.
std::string lower_case_full(std::string_view text);
std::string upper_case_full(std::string_view text);

// Lower-case both with full Unicode mapping, then compare the UTF-8 bytes; a prefix is less.
bool name_less_case_insensitive(std::string_view a, std::string_view b);
// Upper-case both (invalid sequences become U+FFFD), then compare the UTF-8 bytes.
bool environment_name_less(std::string_view a, std::string_view b);
// Equal when only ASCII letters differ in case (host names, environment names, logins).
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b);
bool ascii_starts_with_ignoring_case(std::string_view text, std::string_view prefix);

// Strips leading and trailing Unicode White_Space characters.
std::string trim_unicode_whitespace(std::string_view text);
// Number of Unicode scalar values.
std::size_t scalar_count(std::string_view text);

bool is_valid_utf8(std::string_view text);
// U+0000 to U+001F or U+007F to U+009F in valid UTF-8 (where 0xC2 always leads a C1 character).
bool has_control_character(std::string_view text);
// Well-formed UTF-8 with every ill-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// One sentence after another: `first`, its full stop unless it already ends with one (Git's own
// messages do, a question or an exclamation too), a space, then `next`.
std::string join_sentences(std::string first, std::string_view next);

}  // namespace vantorel
