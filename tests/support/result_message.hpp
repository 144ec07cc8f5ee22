// The message of a failed Result, or "<no error>" when it holds a value, so that a case table can
// compare both outcomes as one text.
#pragma once

#include <string>

namespace vantorel::testing {

std::string error_of(const auto& result) {
    return result ? std::string("<no error>") : result.error().message;
}

}  // namespace vantorel::testing
