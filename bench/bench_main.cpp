// The benchmark's entry: Google Benchmark's console output, followed by a summary of each case,
// its ratio to its floor at every size, how service and floor grow, and their heap peaks.
//
//   kel_bench_delete [--benchmark_filter=REGEX] [--benchmark_min_time=SECONDS] [...]

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* OrderName(benchmark::BigO order) {
    switch (order) {
        case benchmark::o1:
            return "1";
        case benchmark::oN:
            return "n";
        case benchmark::oNSquared:
            return "n^2";
        case benchmark::oNCubed:
            return "n^3";
        case benchmark::oLogN:
            return "log n";
        case benchmark::oNLogN:
            return "n log n";
        default:
            return "?";
    }
}

struct Point {
    long long n = 0;
    double service = 0;  // seconds per call
    double floor = 0;
    double ratio = 0;
    double peakKiB = 0;
    double floorPeakKiB = 0;
};

struct Summary {
    std::vector<Point> points;
    std::string bigO;
};

double CounterOf(const benchmark::BenchmarkReporter::Run& run, const char* name) {
    auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : static_cast<double>(found->second.value);
}

// The exponent k of n^k between the two largest sizes measured.
double Growth(const std::vector<Point>& points, double Point::*time) {
    if (points.size() < 2) return NAN;
    const Point& a = points[points.size() - 2];
    const Point& b = points.back();
    if (a.*time <= 0 || b.*time <= 0) return NAN;
    return std::log(b.*time / a.*time) / std::log(static_cast<double>(b.n) / a.n);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.counters.count("ratio") != 0 && order_.count(name) == 0) {
                order_[name] = static_cast<int>(cases_.size());
                cases_.push_back(name);
            }
            if (run.error_occurred) continue;
            if (run.counters.count("s_per_call") != 0) {
                hostCalls_.emplace_back(name, CounterOf(run, "s_per_call"));
                continue;
            }
            if (run.counters.count("ratio") == 0 && run.run_type == Run::RT_Iteration) continue;
            Summary& summary = summaries_[name];
            if (run.run_type == Run::RT_Aggregate) {
                if (run.aggregate_name == "BigO") summary.bigO = OrderName(run.complexity);
                continue;
            }
            Point point;
            point.n = run.complexity_n;
            point.service = run.real_accumulated_time / static_cast<double>(run.iterations);
            point.floor = CounterOf(run, "floor_ms") / 1e3;
            point.ratio = CounterOf(run, "ratio");
            point.peakKiB = CounterOf(run, "peak_KiB");
            point.floorPeakKiB = CounterOf(run, "floor_peak_KiB");
            summary.points.push_back(point);
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::set<long long> sizes;
        for (const auto& [name, summary] : summaries_) {
            for (const Point& point : summary.points) sizes.insert(point.n);
        }
        std::printf(
            "\nService time / floor time; growth as n^k between the two largest sizes; "
            "Google Benchmark's fit\n%-44s",
            "case");
        for (long long n : sizes) std::printf(" %9s", ("n=" + std::to_string(n)).c_str());
        std::printf("  %8s %8s  %s\n", "service", "floor", "fit");
        for (const std::string& name : cases_) {
            const Summary& summary = summaries_[name];
            std::printf("%-44s", name.c_str());
            for (long long n : sizes) {
                const Point* point = Find(summary, n);
                if (point) {
                    std::printf(" %9.2f", point->ratio);
                } else {
                    std::printf(" %9s", "-");
                }
            }
            std::printf("  %8.2f %8.2f  %s\n", Growth(summary.points, &Point::service),
                        Growth(summary.points, &Point::floor),
                        summary.bigO.empty() ? "-" : summary.bigO.c_str());
        }
        std::printf("\nHeap peak during the call, KiB (service / floor)\n%-44s", "case");
        for (long long n : sizes) std::printf(" %19s", ("n=" + std::to_string(n)).c_str());
        std::printf("\n");
        for (const std::string& name : cases_) {
            const Summary& summary = summaries_[name];
            std::printf("%-44s", name.c_str());
            for (long long n : sizes) {
                const Point* point = Find(summary, n);
                if (point) {
                    std::printf(" %9.0f/%-9.0f", point->peakKiB, point->floorPeakKiB);
                } else {
                    std::printf(" %19s", "-");
                }
            }
            std::printf("\n");
        }
        if (!hostCalls_.empty()) {
            std::printf("\nHost per-object calls, ns per call\n");
            for (const auto& [name, seconds] : hostCalls_) {
                std::printf("%-50s %9.1f\n", name.c_str(), seconds * 1e9);
            }
        }
        std::fflush(stdout);
    }

private:
    static const Point* Find(const Summary& summary, long long n) {
        for (const Point& point : summary.points) {
            if (point.n == n) return &point;
        }
        return nullptr;
    }

    std::vector<std::string> cases_;
    std::map<std::string, int> order_;
    std::map<std::string, Summary> summaries_;
    std::vector<std::pair<std::string, double>> hostCalls_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
