// SPDX-License-Identifier: MIT
// The machine's real-time context, read from /proc and /sys under a root folder
// (so that tests give it a fixture tree), and the warnings it gives rise to. An
// item whose file is absent or unreadable is null: unknown, never "fine".
#ifndef RTC_SURVEY_CONTEXT_H
#define RTC_SURVEY_CONTEXT_H

#include "model.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace rtsurvey {

// Every context item of docs/survey-json.md but the two the survey itself adds
// (pinned_cpu, sched_fifo_permitted). root is "/" on a live machine.
Context readContext(const std::filesystem::path &root);

// The same context, its longest part (the kernel log) read on a thread of its own
// from construction on, so that the caller can go on with other work meanwhile (a
// survey's command line and its checks); take() reads the rest and waits for that
// part, once. Destroyed untaken, it waits for the thread.
class ContextReading {
public:
    explicit ContextReading(const std::filesystem::path &root);
    ContextReading(const ContextReading &) = delete;
    ContextReading &operator=(const ContextReading &) = delete;
    ContextReading(ContextReading &&) = delete;
    ContextReading &operator=(ContextReading &&) = delete;
    ~ContextReading();

    Context take();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The warnings of a context, in a fixed order. pinned_cpu and sched_fifo_permitted
// are read from the context where present.
std::vector<Warning> assessContext(const Context &context);

} // namespace rtsurvey

#endif
