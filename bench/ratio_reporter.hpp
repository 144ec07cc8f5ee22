// The console reporter of the benchmarks, which also keeps the mean time per iteration of every
// benchmark ("name" or "name/args") so that main() can print the ratios against its baseline.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vantorel::bench {

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved log stays plain text.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                std::string key = run.run_name.function_name;
                if (!run.run_name.args.empty()) key += "/" + run.run_name.args;
                auto& total = totals_[key];
                total.first += run.real_accumulated_time;
                total.second += static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    double mean(const std::string& name) const {
        auto found = totals_.find(name);
        return found == totals_.end() || found->second.second == 0
                   ? 0
                   : found->second.first / found->second.second;
    }

private:
    std::map<std::string, std::pair<double, double>> totals_;
};

}  // namespace vantorel::bench
