// The activity log of the project catalog: the one way entries are made. An entry goes to the
// head of the list (newest first) and the list keeps the 500 newest. Ids are "{ms}-{counter}"
// with one process-wide counter, so entries made in the same millisecond on different threads
// still differ. Making an entry cannot fail; the entry's own limits are checked when the catalog
// is saved, so an oversized target fails that save instead.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "catalog/catalog.hpp"

namespace vantorel {

void new_activity_entry(ProjectCatalog& catalog, std::string_view action, std::string_view target,
                        std::string_view outcome, std::string message);

}  // namespace vantorel
