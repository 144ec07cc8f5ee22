// The opening tag of a well-formed 1024 x 1024 artwork document, for tests that append a body.
#pragma once

#include <string>

namespace vantorel::testing {

inline const std::string kRootOpen =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">)~";

}  // namespace vantorel::testing
