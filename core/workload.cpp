// SPDX-License-Identifier: MIT
// The Fibonacci workload's state and its callable form; the profiler expands the
// same loop in place (workload.h).
#include "workload.h"

namespace {

// The values at program start: term 0 and term 1 before the first step.
constexpr WORKWORD kStartPass = 0;
constexpr WORKWORD kStartIndex = 1;
constexpr WORKWORD kStartFib = 0;
constexpr WORKWORD kStartFib0 = 0;
constexpr WORKWORD kStartFib1 = 1;

} // namespace

WORKWORD idx = kStartPass;
WORKWORD jdx = kStartIndex;
WORKWORD fib = kStartFib;
WORKWORD fib0 = kStartFib0;
WORKWORD fib1 = kStartFib1;

void fib_wrapper()
{
    fibRun();
}

void resetWorkloadState()
{
    idx = kStartPass;
    jdx = kStartIndex;
    fib = kStartFib;
    fib0 = kStartFib0;
    fib1 = kStartFib1;
}
