// SPDX-License-Identifier: Apache-2.0
// Escaped names, summarised lists, and the progress bar over a command's steps.

#include "Text.h"

#include <algorithm>
#include <cstdio>

#include "Kelplm.h"

namespace kelplm {

std::string Escaped(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        char hex[16];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else if (c == 0xC2 && i + 1 < text.size() &&
                   static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A control character of the second range (U+0080 to U+009F) in UTF-8.
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned char>(text[i + 1]));
            out += hex;
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string Grouped(std::size_t number) {
    std::string digits = std::to_string(number);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

std::string Listed(const std::vector<std::string>& names, std::size_t shown) {
    if (names.empty()) return "(none)";
    std::string text;
    const std::size_t count = std::min(names.size(), shown);
    for (std::size_t i = 0; i < count; ++i) text += (i ? ", " : "") + Escaped(names[i]);
    if (names.size() > count) {
        text += " ... and " + Grouped(names.size() - count) + " more (" + Grouped(names.size()) +
                " in all; --json lists them all)";
    }
    return text;
}

std::string More(std::size_t total, std::size_t shown) {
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
