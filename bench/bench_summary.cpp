// SPDX-License-Identifier: Apache-2.0
// The summary after Google Benchmark's table, from the median of each case's runs.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "BenchSummary.h"

namespace kelbench {
namespace {

// Gathers benchmark runs one at a time and turns them into three printed tables: service time
// against floor time, heap peaks, and the cost of single host calls. Add sorts each run by the
// counters it carries and files its figures under the run's name. Medians are worked out only when
// the results are read, so Print belongs after the last Add. A name enters order_ together with
// its entry in instances_, which keeps the output in the order of first arrival and lets the
// lookups by name succeed.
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

// A missing counter reads as 0, the same as a measured zero, so Add asks Has when the presence of
// a counter decides what a run is.
double CounterOf(const Summary::Run& run, const char* name) {
    auto found = run.counters.find(name);
    return found == run.counters.end() ? 0.0 : static_cast<double>(found->second.value);
}

bool Has(const Summary::Run& run, const char* name) {
    return run.counters.count(name) != 0;
}

// The size of a run: its complexity argument, or the "n:" argument of its name.
long long SizeOf(const Summary::Run& run) {
    // For args such as "n:1000", the search stops at "n:", two characters are skipped and atoll
    // reads 1000, stopping at the first non-digit. Without either source the size is 0.
    if (run.complexity_n > 0) return run.complexity_n;
    const std::string& args = run.run_name.args;
    const std::size_t at = args.find("n:");
    if (at == std::string::npos) return 0;
    return std::atoll(args.c_str() + at + 2);
}

// The exponent k of n^k between the two largest sizes measured.
double Growth(const std::vector<Summary::Point>& points, double Summary::Point::*time) {
    // Expects points in ascending order of n, as Points returns them. One size gives no slope,
    // hence NAN.
    if (points.size() < 2) return NAN;
    const Summary::Point& a = points[points.size() - 2];
    const Summary::Point& b = points.back();
    if (a.*time <= 0 || b.*time <= 0) return NAN;
    // From 1 s at n=100 to 100 s at n=1000 this is log(100) / log(10) = 2, quadratic growth.
    return std::log(b.*time / a.*time) / std::log(static_cast<double>(b.n) / a.n);
}

}  // namespace

// Takes its own copy because it sorts. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5, and an empty list
// gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    if (values.size() % 2 == 1) return values[middle];
    return (values[middle - 1] + values[middle]) / 2;
}

void Summary::Add(const Run& run) {
    const std::string family = run.run_name.function_name;
    const bool ratioCase = Has(run, "ratio");
    // The case is listed before the error check below, so one whose runs all failed still gets its
    // row, with dashes for the sizes.
    if (ratioCase && std::find(cases_.begin(), cases_.end(), family) == cases_.end()) {
        cases_.push_back(family);
    }
    if (run.error_occurred) return;
    // This aggregate carries the fitted complexity rather than a measurement, so it must not reach
    // the figures.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "BigO") {
        bigO_[family] = OrderName(run.complexity);
        return;
    }
    const bool hostCall = Has(run, "s_per_call");
    if (!ratioCase && !hostCall) return;
    const bool median = run.run_type == Run::RT_Aggregate;
    // Other aggregates, such as the mean or the standard deviation, would distort the medians if
    // they were filed as runs.
    if (median && run.aggregate_name != "median") return;

    Figures figures;
    figures.point.n = SizeOf(run);
    figures.point.service =
        run.iterations > 0 ? run.real_accumulated_time / static_cast<double>(run.iterations) : 0;
    // Milliseconds become seconds, the unit of the service time: 2.5 becomes 0.0025.
    figures.point.floor = CounterOf(run, "floor_ms") / 1e3;
    figures.point.ratio = CounterOf(run, "ratio");
    figures.point.peakKiB = CounterOf(run, "peak_KiB");
    figures.point.floorPeakKiB = CounterOf(run, "floor_peak_KiB");
    figures.perCall = CounterOf(run, "s_per_call");
    figures.tightPerCall = CounterOf(run, "tight_s_per_call");

    const std::string name = run.run_name.str();
    // Repetitions and their median aggregate share this name and so meet in one instance. Only the
    // first to arrive sets the family, label and kind.
    auto [found, added] = instances_.try_emplace(name);
    Instance& instance = found->second;
    if (added) {
        order_.push_back(name);
        instance.family = family;
        const std::string& args = run.run_name.args;
        instance.label = args.empty() ? family : family + "/" + args;
        // A run with both counters counts as a case, so it appears in Points and not in HostCalls.
        instance.hostCall = hostCall && !ratioCase;
    }
    (median ? instance.reportedMedian : instance.runs).push_back(figures);
}

// Needs at least one run or reported median. Add guarantees it by pushing figures right after
// creating an instance. When runs exist, the reported median is ignored.
Summary::Figures Summary::MedianOf(const Instance& instance) {
    // Without the runs themselves (only the aggregates reported), Google Benchmark's median.
    if (instance.runs.empty()) return instance.reportedMedian.front();
    // Each figure gets its own median, so the result may mix runs. With service/floor of 2/1, 3/3
    // and 4/2, the medians are 3 and 2, yet the median ratio is 2, not 1.5.
    const auto median = [&](auto figure) {
        std::vector<double> values;
        for (const Figures& run : instance.runs) values.push_back(figure(run));
        return Median(values);
    };
    Figures figures;
    figures.point.n = instance.runs.front().point.n;
    figures.point.service = median([](const Figures& f) { return f.point.service; });
    figures.point.floor = median([](const Figures& f) { return f.point.floor; });
    figures.point.ratio = median([](const Figures& f) { return f.point.ratio; });
    figures.point.peakKiB = median([](const Figures& f) { return f.point.peakKiB; });
    figures.point.floorPeakKiB = median([](const Figures& f) { return f.point.floorPeakKiB; });
    figures.perCall = median([](const Figures& f) { return f.perCall; });
    figures.tightPerCall = median([](const Figures& f) { return f.tightPerCall; });
    return figures;
}

std::vector<Summary::Point> Summary::Points(const std::string& name) const {
    std::vector<Point> points;
    for (const std::string& instanceName : order_) {
        const Instance& instance = instances_.at(instanceName);
        if (instance.family == name && !instance.hostCall) {
            points.push_back(MedianOf(instance).point);
        }
    }
    // Growth reads the last two points as the two largest sizes, so it depends on this order.
    std::sort(points.begin(), points.end(),
              [](const Point& a, const Point& b) { return a.n < b.n; });
    return points;
}

std::string Summary::BigO(const std::string& name) const {
    auto found = bigO_.find(name);
    return found == bigO_.end() ? std::string() : found->second;
}

std::vector<Summary::HostCall> Summary::HostCalls() const {
    std::vector<HostCall> calls;
    for (const std::string& instanceName : order_) {
        const Instance& instance = instances_.at(instanceName);
        if (!instance.hostCall) continue;
        const Figures figures = MedianOf(instance);
        calls.push_back({instance.label, figures.perCall, figures.tightPerCall});
    }
    return calls;
}

void Summary::Print(std::FILE* out) const {
    // The union of all cases' sizes makes the columns, in ascending order. A case not measured at
    // one of them shows a dash there.
    std::set<long long> sizes;
    for (const std::string& name : cases_) {
        for (const Point& point : Points(name)) sizes.insert(point.n);
    }
    // The pointer returned points into the vector passed in, which must outlive its use.
    const auto find = [](const std::vector<Point>& points, long long n) -> const Point* {
        for (const Point& point : points) {
            if (point.n == n) return &point;
        }
        return nullptr;
    };
    std::fprintf(out,
                 "\nService time / floor time (the median of the runs); growth as n^k between the "
                 "two largest sizes; Google Benchmark's fit\n%-44s",
                 "case");
    for (long long n : sizes) std::fprintf(out, " %9s", ("n=" + std::to_string(n)).c_str());
    std::fprintf(out, "  %8s %8s  %s\n", "service", "floor", "fit");
    for (const std::string& name : cases_) {
        const std::vector<Point> points = Points(name);
        std::fprintf(out, "%-44s", name.c_str());
        for (long long n : sizes) {
            if (const Point* point = find(points, n)) {
                std::fprintf(out, " %9.2f", point->ratio);
            } else {
                std::fprintf(out, " %9s", "-");
            }
        }
        const std::string fit = BigO(name);
        // Growth's NAN is printed as it is when a case has fewer than two sizes or a time that is
        // not positive.
        std::fprintf(out, "  %8.2f %8.2f  %s\n", Growth(points, &Point::service),
                     Growth(points, &Point::floor), fit.empty() ? "-" : fit.c_str());
    }
    std::fprintf(out, "\nHeap peak during the call, KiB (service / floor)\n%-44s", "case");
    // 19 characters match the cells below: 9 for the service, the slash, and 9 for the floor.
    for (long long n : sizes) std::fprintf(out, " %19s", ("n=" + std::to_string(n)).c_str());
    std::fprintf(out, "\n");
    for (const std::string& name : cases_) {
        const std::vector<Point> points = Points(name);
        std::fprintf(out, "%-44s", name.c_str());
        for (long long n : sizes) {
            if (const Point* point = find(points, n)) {
                std::fprintf(out, " %9.0f/%-9.0f", point->peakKiB, point->floorPeakKiB);
            } else {
                std::fprintf(out, " %19s", "-");
            }
        }
        std::fprintf(out, "\n");
    }
    const std::vector<HostCall> calls = HostCalls();
    if (!calls.empty()) {
        std::fprintf(out,
                     "\nHost per-object calls, ns per call (the same comparisons in a tight "
                     "loop, and how many times that the call takes)\n");
        for (const HostCall& call : calls) {
            std::fprintf(out, "%-54s %9.1f", call.name.c_str(), call.seconds * 1e9);
            // A missing tight counter reads as 0, so this also prevents a division by zero. A call
            // of 50 ns against 2 ns prints x25.0.
            if (call.tightSeconds > 0) {
                std::fprintf(out, "  tight %6.2f  x%.1f", call.tightSeconds * 1e9,
                             call.seconds / call.tightSeconds);
            }
            std::fprintf(out, "\n");
        }
    }
    std::fflush(out);
}

}  // namespace kelbench
