// RatioReporter: a console reporter that keeps each benchmark's real time
// per iteration (the median when repeated), so that a program can print its
// figures as ratios to a floor measured in the same run.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations <= 0)
                continue;
            // A benchmark with arguments is kept under "BM_Name/args".
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty())
                name += "/" + run.run_name.args;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (median || (run.run_type == Run::RT_Iteration && fTimes.count(name) == 0))
                fTimes[name] = run.GetAdjustedRealTime();
            if (median || run.run_type == Run::RT_Iteration) {
                for (const auto& [counter, value] : run.counters)
                    fCounters[name + "." + counter] = value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Time per iteration of a benchmark (in its unit), or a counter of it
    // ("BM_Name.counter"); negative when it did not run.
    double Time(const std::string& name) const
    {
        auto it = fTimes.find(name);
        return it != fTimes.end() ? it->second : -1;
    }
    double Counter(const std::string& name) const
    {
        auto it = fCounters.find(name);
        return it != fCounters.end() ? it->second : -1;
    }

    // Prints figure / floor next to its goal (lower is better).
    static void PrintRatio(const char* what, double figure, double floor, double goal,
                           const char* unit = "us")
    {
        if (figure < 0 || floor <= 0)
            return;
        double ratio = figure / floor;
        std::printf("%-44s %9.2f %s / floor %8.2f %s = %5.2fx (goal: at most %.2fx) %s\n", what,
                    figure, unit, floor, unit, ratio, goal, ratio <= goal ? "met" : "NOT met");
    }

private:
    std::map<std::string, double> fTimes;
    std::map<std::string, double> fCounters;
};
