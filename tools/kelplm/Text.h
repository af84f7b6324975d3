// SPDX-License-Identifier: Apache-2.0
// Text output that people can read: names with their control characters escaped, long lists
// summarised, and a progress bar over the steps of a long command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelplm {

// `text` with every control character written as an escape ("\n", "\t", "\x1B", "\u0085"), and
// a backslash as "\\", so that a name cannot forge a line or reach the terminal as a command.
std::string Escaped(const std::string& text);

// How many names a line lists before it is summarised, and how many lines a list shows.
inline constexpr std::size_t kNamesShown = 10;
inline constexpr std::size_t kLinesShown = 20;
// "A, B, C", escaped; past `shown` names, the first of them and "... and 12,345 more (12,355 in
// all; --json lists them all)"; "(none)" for none.
std::string Listed(const std::vector<std::string>& names, std::size_t shown = kNamesShown);
// "... and 12,345 more (--json lists them all)" for a list of `total` lines of which `shown`
// were printed; "" when all were.
std::string More(std::size_t total, std::size_t shown);
// 12345 as "12,345".
std::string Grouped(std::size_t number);

// A progress bar on standard error over the steps of a command, drawn only when standard error
// is a terminal: the step it is in, how much of the whole work is done, the time taken and an
// estimate of the time left. Each step has a cost in units of work, known in advance (the
// expected time of the objects a step examines, the pairs it compares). A step that says how
// many platform calls it makes is followed by the calls made (`calls`, read from the drawing
// thread): the bar moves with the pairs compared and the rows walked, and the time left is
// that step's own rate applied to what it has still to do. Within another step the bar moves
// with the time the step is expected to take at the rate the earlier steps ran. Either way it
// stops short of a step's end until the step is done.
class StepProgress {
public:
    struct Step {
        std::string name;
        double work;
        double calls = 0;  // the platform calls it makes; 0: unknown
    };
    // `calls` counts the platform calls made so far, and may be read from another thread; null
    // when there is none.
    StepProgress(std::string label, std::vector<Step> steps, std::uint64_t (*calls)() = nullptr);
    ~StepProgress();
    StepProgress(const StepProgress&) = delete;
    StepProgress& operator=(const StepProgress&) = delete;
    // The step of that index begins (the earlier ones are done).
    void Begin(std::size_t step);
    // Everything is done: the bar is drawn full and the line ended.
    void Finish();

private:
    void Draw(bool final);
    void Loop();

    std::string label_;
    std::vector<Step> steps_;
    bool shown_;
    double total_ = 0;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t step_ = 0;
    bool done_ = false;
    std::chrono::steady_clock::time_point start_, stepStart_;
    std::uint64_t (*calls_)() = nullptr;
    // The calls made when the current step began.
    std::uint64_t stepCalls_ = 0;
    double doneWork_ = 0;  // the work of the steps finished
    int stepsDone_ = 0;    // 1 once the last step has ended
    double drawnFraction_ = 0;
    std::thread thread_;
};

}  // namespace kelplm
