// The owner and repository name check that keeps malformed or path-like names out of GitHub
// request paths, stored records and folder names. The patterns are compiled once, on first use.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// Fails with "Invalid GitHub repository coordinate" without saying which part failed.
Status validate_repository_coordinates(std::string_view owner, std::string_view name);

// The owner half of that check alone: a login GitHub names must pass it before it goes into a
// URL or a Git argument.
bool is_valid_repository_owner(std::string_view owner);

// A fixed pattern, compiled when it is built (callers keep one in a function-local static), that
// must match the whole text; `$` does not match before a final line feed. Bytes, not UTF-8
// characters, are matched, so a byte above 0x7F is outside every ASCII class.
class FixedPattern {
public:
    explicit FixedPattern(const char* pattern);
    ~FixedPattern();
    FixedPattern(const FixedPattern&) = delete;
    FixedPattern& operator=(const FixedPattern&) = delete;

    bool matches_whole(std::string_view text) const;

private:
    void* code_ = nullptr;
};

}  // namespace vantorel
