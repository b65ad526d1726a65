// What the benchmark programs share: a console reporter that also keeps each run's time per iteration
// by name, so that a program can print its ratios after the runs.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kvpxbench {

class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // useRealTime: wall-clock time per iteration (runs of other processes); else CPU time.
    explicit RatioReporter(bool useRealTime) : useRealTime_(useRealTime) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times[run.benchmark_name()] =
                    useRealTime_ ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;

  private:
    bool useRealTime_;
};

}  // namespace kvpxbench
