// SPDX-License-Identifier: Apache-2.0
// Text output that people can read: names with their control characters and malformed bytes
// escaped, long lists and command lines summarised, JSON that is always whole, and a progress bar
// over the steps of a long command.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace kelplm {

// How many names a line lists before it is summarised, how many lines a list shows, and how many
// arguments of a command line history shows.
inline constexpr std::size_t kNamesShown = 10;
inline constexpr std::size_t kLinesShown = 20;
inline constexpr std::size_t kNamesShownInCommand = 10;

// `text` as valid UTF-8: each malformed sequence of bytes replaced by U+FFFD, as the host's own
// conversion of names replaces it. Text, JSON and Graphviz output all show such a name so.
std::string ValidUtf8(const std::string& text);
bool IsValidUtf8(const std::string& text);
// Whether `text` holds a control character or a Unicode line or paragraph separator: what
// Escaped writes as an escape, backslashes aside.
bool HasControlCharacters(const std::string& text);
// `text` with every control character written as an escape ("\n", "\t", "\x1B", "\u0085"), the
// Unicode line and paragraph separators too ("\u2028"), a backslash as "\\" and malformed UTF-8
// as U+FFFD, so that a name cannot forge a line or reach the terminal as a command.
std::string Escaped(const std::string& text);
// The same but for backslashes, which stay: for whole messages, whose names are escaped already,
// so that nothing a message echoes (an argument, a server's error) reaches the terminal raw.
std::string Printable(const std::string& text);
// `json` with every string (and key) of it made valid UTF-8 as ValidUtf8 makes it.
nlohmann::json WithValidUtf8(const nlohmann::json& json);
// `json` indented, with a line end, every string of it made valid UTF-8 first: the JSON is
// always written whole.
std::string JsonText(const nlohmann::json& json);

// A word as a POSIX shell needs it typed: as it is when it holds only safe characters, else in
// single quotes, or as $'...' with escapes when it holds control characters or malformed UTF-8.
std::string ShellWord(const std::string& word);
// The words quoted so, separated by spaces: a command line that can be read and run again.
std::string ShellCommand(const std::vector<std::string>& words);
// The words of a command line ShellCommand made, each as it is written (with its quotes).
std::vector<std::string> CommandWords(const std::string& command);
// A command line for one line of text: up to its subcommand and `shown` words after it, then
// "... and 34,100 more (34,112 words; history --json shows the command whole)"; escaped.
std::string CommandSummary(const std::string& command, std::size_t shown = kNamesShownInCommand);

// "A, B, C", escaped; past `shown` names, the first of them and "... and 12,345 more (12,355 in
// all; --json lists them all)", `whole` saying where the whole list is; "(none)" for none.
std::string Listed(const std::vector<std::string>& names, std::size_t shown = kNamesShown,
                   const char* whole = "--json lists them all");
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
