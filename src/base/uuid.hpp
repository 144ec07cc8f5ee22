// UUID texts: reading the four written forms (32 hex digits, the hyphenated 36-character form,
// that form in braces, and after the "urn:uuid:" prefix; hex digits of either case) into the
// canonical lower-case hyphenated form, and drawing a random version-4 UUID.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

std::optional<std::string> canonical_uuid(std::string_view text);
// 16 bytes from the system's random source with the version (4) and variant bits set.
std::string new_uuid_v4();

}  // namespace vantorel
