// SPDX-License-Identifier: Apache-2.0
// Escaped names, summarised lists, command lines quoted for a shell, JSON that is always valid
// UTF-8, and the progress bar over a command's steps.

#include "Text.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "Kelplm.h"

namespace kelplm {

namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// The character that starts at text[at] and how many bytes it takes; -1 for a malformed
// sequence (a stray continuation byte, a sequence cut short, an overlong form, a surrogate or a
// value above U+10FFFF), which counts as one character of the bytes it took, as the host's own
// conversion of names counts it.
long Decode(const std::string& text, std::size_t at, std::size_t& length) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    length = 1;
    if (lead < 0x80) return lead;
    std::size_t expected = 0;
    unsigned long value = 0;
    if ((lead & 0xE0) == 0xC0) {
        expected = 2;
        value = lead & 0x1Fu;
    } else if ((lead & 0xF0) == 0xE0) {
        expected = 3;
        value = lead & 0x0Fu;
    } else if ((lead & 0xF8) == 0xF0) {
        expected = 4;
        value = lead & 0x07u;
    } else {
        return -1;
    }
    while (length < expected && at + length < text.size() && (byte(at + length) & 0xC0) == 0x80) {
        value = (value << 6) | (byte(at + length) & 0x3Fu);
        ++length;
    }
    static constexpr unsigned long kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (length < expected || value < kMinimum[expected] || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
        return -1;
    }
    return static_cast<long>(value);
}

// How a character is written to a terminal: "" when as it is, else its escape. Control
// characters (C0, DEL, C1) and the Unicode line and paragraph separators, which a terminal or a
// viewer may take as a line break, are escaped.
std::string EscapeOf(long c) {
    char hex[16] = "";
    if (c == '\n') return "\\n";
    if (c == '\r') return "\\r";
    if (c == '\t') return "\\t";
    if (c < 0x20 || c == 0x7F) {
        std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
        std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
    }
    return hex;
}

std::string Escape(const std::string& text, bool backslash) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const long c = Decode(text, i, length);
        if (c < 0) {
            out += kReplacement;
        } else if (c == '\\' && backslash) {
            out += "\\\\";
        } else if (const std::string escape = EscapeOf(c); !escape.empty()) {
            out += escape;
        } else {
            out.append(text, i, length);
        }
    }
    return out;
}

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        if (Decode(text, i, length) < 0) {
            out += kReplacement;
        } else {
            out.append(text, i, length);
        }
    }
    return out;
}

bool IsValidUtf8(const std::string& text) {
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        if (Decode(text, i, length) < 0) return false;
    }
    return true;
}

bool HasControlCharacters(const std::string& text) {
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        const long c = Decode(text, i, length);
        if (c >= 0 && !EscapeOf(c).empty()) return true;
    }
    return false;
}

std::string Escaped(const std::string& text) {
    return Escape(text, true);
}

std::string Printable(const std::string& text) {
    return Escape(text, false);
}

nlohmann::json WithValidUtf8(const nlohmann::json& json) {
    if (json.is_string()) return ValidUtf8(json.get_ref<const std::string&>());
    if (json.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const nlohmann::json& item : json) out.push_back(WithValidUtf8(item));
        return out;
    }
    if (json.is_object()) {
        nlohmann::json out = nlohmann::json::object();
        for (auto item = json.begin(); item != json.end(); ++item) {
            out[ValidUtf8(item.key())] = WithValidUtf8(item.value());
        }
        return out;
    }
    return json;
}

std::string JsonText(const nlohmann::json& json) {
    // Every string made valid first, so that the dump cannot fail half way: the replacement
    // handler only stands guard.
    return WithValidUtf8(json).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

namespace {

// Characters a POSIX shell takes as they are in a word.
bool ShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(const std::string& word) {
    if (!word.empty() && std::all_of(word.begin(), word.end(), ShellSafe)) return word;
    if (IsValidUtf8(word) && !HasControlCharacters(word)) {
        std::string quoted = "'";
        for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return quoted + "'";
    }
    // Bytes a terminal must not see raw: the $'...' form of bash, zsh and ksh, with every such
    // byte as an escape.
    std::string quoted = "$'";
    for (std::size_t i = 0, length = 0; i < word.size(); i += length) {
        const long c = Decode(word, i, length);
        char hex[16];
        if (c < 0) {
            for (std::size_t b = 0; b < length; ++b) {
                std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(word[i + b]));
                quoted += hex;
            }
        } else if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += static_cast<char>(c);
        } else if (const std::string escape = EscapeOf(c); !escape.empty()) {
            quoted += escape;
        } else {
            quoted.append(word, i, length);
        }
    }
    return quoted + "'";
}

std::string ShellCommand(const std::vector<std::string>& words) {
    std::string command;
    for (const std::string& word : words) command += (command.empty() ? "" : " ") + ShellWord(word);
    return command;
}

std::vector<std::string> CommandWords(const std::string& command) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    for (std::size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        if (c == ' ') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        inWord = true;
        if (c == '\\' && i + 1 < command.size()) {
            // A character escaped outside quotes: the quote in 'it'\''s'.
            word.append(command, i, 2);
            ++i;
            continue;
        }
        const bool ansi = c == '$' && i + 1 < command.size() && command[i + 1] == '\'';
        if (c != '\'' && !ansi) {
            word += c;
            continue;
        }
        // A quoted part, kept as it is written: up to its closing quote.
        const std::size_t open = i;
        i += ansi ? 2 : 1;
        while (i < command.size() && command[i] != '\'') i += ansi && command[i] == '\\' ? 2 : 1;
        word.append(command, open, std::min(i, command.size() - 1) - open + 1);
    }
    if (inWord) words.push_back(word);
    return words;
}

std::string CommandSummary(const std::string& command, std::size_t shown) {
    const std::vector<std::string> words = CommandWords(command);
    // The words up to the subcommand, then its first arguments.
    std::size_t keep = std::min(words.size(), shown);
    for (std::size_t i = 1; i < words.size(); ++i) {
        if (words[i] == "delete" || words[i] == "check") {
            keep = std::min(words.size(), i + 1 + shown);
            break;
        }
    }
    std::string text;
    for (std::size_t i = 0; i < keep; ++i) text += (i ? " " : "") + words[i];
    if (keep < words.size()) {
        text += " ... and " + Grouped(words.size() - keep) + " more (" + Grouped(words.size()) +
                " words; history --json shows the command whole)";
    }
    return Printable(text);
}

std::string Grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    // Works from the right, so positions still to come stay valid: 1234567 becomes 1234,567 at 4,
    // then 1,234,567 at 1.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string Listed(const std::vector<std::string>& names, std::size_t shown, const char* whole) {
    if (names.empty()) return "(none)";
    std::string text;
    const std::size_t count = std::min(names.size(), shown);
    for (std::size_t i = 0; i < count; ++i) text += (i ? ", " : "") + Escaped(names[i]);
    if (names.size() > count) {
        text += " ... and " + Grouped(names.size() - count) + " more (" + Grouped(names.size()) +
                " in all; " + whole + ")";
    }
    return text;
}

std::string More(std::size_t total, std::size_t shown) {
    // Also keeps the unsigned subtraction below from wrapping.
    if (total <= shown) return {};
    return "... and " + Grouped(total - shown) + " more (--json lists them all)";
}

StepProgress::StepProgress(std::string label, std::vector<Step> steps, std::uint64_t (*calls)())
    : label_(std::move(label)),
      steps_(std::move(steps)),
      shown_(StderrIsTerminal()),
      calls_(calls) {
    for (const Step& step : steps_) total_ += step.work;
    if (!shown_ || total_ <= 0 || steps_.empty()) {
        shown_ = false;
        return;
    }
    start_ = stepStart_ = std::chrono::steady_clock::now();
    if (calls_) stepCalls_ = calls_();
    thread_ = std::thread([this] { Loop(); });
}

StepProgress::~StepProgress() {
    Finish();
}

void StepProgress::Begin(std::size_t step) {
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (done_) return;
    if (stepsDone_ || step <= step_) return;
    if (step >= steps_.size()) {
        // Past the last step: everything is done but the drawing.
        doneWork_ = total_;
        stepsDone_ = 1;
    } else {
        for (std::size_t i = step_; i < step; ++i) doneWork_ += steps_[i].work;
        step_ = step;
    }
    stepStart_ = std::chrono::steady_clock::now();
    if (calls_) stepCalls_ = calls_();
    wake_.notify_all();
}

void StepProgress::Finish() {
    if (!shown_) return;
    {
        // The lock must end before the join, since the drawing thread needs the mutex to leave its
        // loop.
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        wake_.notify_all();
    }
    thread_.join();
    Draw(true);
    std::fprintf(stderr, "\n");
    std::fflush(stderr);
}

void StepProgress::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
        // Draw locks the same mutex, so holding it here would deadlock.
        lock.unlock();
        Draw(false);
        lock.lock();
        wake_.wait_for(lock, std::chrono::milliseconds(200));
    }
}

void StepProgress::Draw(bool final) {
    using Seconds = std::chrono::duration<double>;
    std::string stepName;
    double done = 0, elapsed = 0, left = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto now = std::chrono::steady_clock::now();
        elapsed = Seconds(now - start_).count();
        const double inStep = Seconds(now - stepStart_).count();
        const double before = Seconds(stepStart_ - start_).count();
        const Step& step = steps_[step_];
        stepName = step.name;
        done = doneWork_;
        if (final || stepsDone_) {
            done = total_;
            stepName = "done";
            left = 0;
        } else if (calls_ && step.calls > 0) {
            // The share of its calls the step has made, up to 99% until it ends; the time left
            // at the step's own rate, the later steps' at that of the steps before.
            const double made = static_cast<double>(calls_() - stepCalls_);
            const double share = std::min(0.99, made / step.calls);
            done += step.work * share;
            const double later = total_ - doneWork_ - step.work;
            if (share >= 0.01 && inStep > 0) {
                left = inStep * (1 - share) / share +
                       (doneWork_ > 0 && before > 0 ? later / (doneWork_ / before) : 0);
            }
        } else if (doneWork_ > 0 && before > 0) {
            // The rate of the steps done so far; the current one counts up to 95% of its work
            // until it ends.
            const double rate = doneWork_ / before;
            done += std::min(step.work * 0.95, inStep * rate);
            left = std::max(0.0, (total_ - done) / rate);
        }
    }
    constexpr int kWidth = 30;
    // The bar never moves back, though an estimate may.
    const double fraction = std::max(drawnFraction_, std::clamp(done / total_, 0.0, 1.0));
    drawnFraction_ = fraction;
    std::string bar(static_cast<std::size_t>(fraction * kWidth), '#');
    bar.resize(kWidth, ' ');
    char times[64];
    if (left >= 0) {
        std::snprintf(times, sizeof times, "%.0f s, about %.0f s left", elapsed, left);
    } else {
        std::snprintf(times, sizeof times, "%.0f s", elapsed);
    }
    std::fprintf(stderr, "\r\x1B[K%s [%s] %3d%%  %s  %s", label_.c_str(), bar.c_str(),
                 static_cast<int>(fraction * 100), stepName.c_str(), times);
    std::fflush(stderr);
}

}  // namespace kelplm
