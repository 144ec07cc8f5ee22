#include "workspace/repository_names.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <string>

namespace vantorel {
namespace {

constexpr const char* kInvalidCoordinate = "Invalid GitHub repository coordinate";

// Matching works on bytes, not on UTF-8 characters: any byte above 0x7F lies outside both
// character classes, so an accented letter fails without a UTF check on outside input.
constexpr const char* github_owner_pattern = "^[A-Za-z0-9](?:[A-Za-z0-9-]{0,38})$";
constexpr const char* github_repo_name_pattern = "^[A-Za-z0-9_.-]{1,100}$";

struct NameMatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct RepositoryPatterns {
    FixedPattern owner{github_owner_pattern};
    FixedPattern name{github_repo_name_pattern};
};

// A function-local static: the first callers wait for the one compilation, later ones read the
// immutable compiled code without locking.
const RepositoryPatterns& repository_patterns() {
    static const RepositoryPatterns patterns;
    return patterns;
}

}  // namespace

// Without DOLLAR_ENDONLY a `$` also matches before a final line feed, which would let
// "name\n" through.
FixedPattern::FixedPattern(const char* pattern) {
    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                     PCRE2_DOLLAR_ENDONLY, &error_code, &error_offset, nullptr);
    if (code != nullptr) {
        // JIT is a speed-up only; where it is unavailable the interpreter gives the same answer.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    }
    code_ = code;
}

FixedPattern::~FixedPattern() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

bool FixedPattern::matches_whole(std::string_view text) const {
    const auto* code = static_cast<const pcre2_code*>(code_);
    // The patterns are fixed, so a failed compilation cannot pass through tests unseen; should it
    // happen anyway, the check refuses every text rather than letting one through.
    if (code == nullptr) {
        return false;
    }
    // Match data is per call, so concurrent callers share nothing mutable.
    std::unique_ptr<pcre2_match_data, NameMatchDataDeleter> match_data(
        pcre2_match_data_create_from_pattern(code, nullptr));
    if (!match_data) {
        return false;
    }
    // The view need not be terminated; the explicit length also keeps an embedded NUL in play,
    // where the classes refuse it. An empty view may carry no pointer at all, which this PCRE2
    // refuses as a null subject rather than matching the empty text.
    const char* subject = text.data() != nullptr ? text.data() : "";
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject), text.size(), 0, 0,
                               match_data.get(), nullptr);
    return rc >= 0;
}

bool is_valid_repository_owner(std::string_view owner) {
    return repository_patterns().owner.matches_whole(owner);
}

Status validate_repository_coordinates(std::string_view owner, std::string_view name) {
    const RepositoryPatterns& patterns = repository_patterns();
    const bool valid = patterns.owner.matches_whole(owner) && patterns.name.matches_whole(name) &&
                       name != "." && name != "..";
    if (!valid) {
        return fail(kInvalidCoordinate);
    }
    return {};
}

}  // namespace vantorel
