// The console reporter of the benchmarks, which also keeps the mean time per iteration of every
// benchmark ("name" or "name/args"), elapsed and processor time of the measuring thread, so that
// main() can print the ratios against its baseline.
#pragma once

#include <unistd.h>

#include <map>
#include <string>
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
                total.real += run.real_accumulated_time;
                total.cpu += run.cpu_accumulated_time;
                total.iterations += static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Elapsed seconds per iteration, 0 when not measured.
    double mean(const std::string& name) const { return per_iteration(name, &Total::real); }
    // Processor seconds of the measuring thread per iteration, 0 when not measured.
    double cpu_mean(const std::string& name) const { return per_iteration(name, &Total::cpu); }

private:
    struct Total {
        double real = 0;
        double cpu = 0;
        double iterations = 0;
    };

    double per_iteration(const std::string& name, double Total::*field) const {
        auto found = totals_.find(name);
        return found == totals_.end() || found->second.iterations == 0
                   ? 0
                   : found->second.*field / found->second.iterations;
    }

    std::map<std::string, Total> totals_;
};

}  // namespace vantorel::bench
