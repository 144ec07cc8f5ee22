#include "support/processes.hpp"

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.hpp"

namespace vantorel::testing {

std::vector<pid_t> recorded_pids(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::istringstream in(read_file(file));
    long pid = 0;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

bool process_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

}  // namespace vantorel::testing
