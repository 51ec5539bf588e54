// SPDX-License-Identifier: MIT
#ifndef RTC_CORE_WORKLOAD_H
#define RTC_CORE_WORKLOAD_H

#include "barrier.h"
#include "runparams.h"
#include "workword.h"

// The workload state, carried from run to run for the life of the process.
extern WORKWORD idx;  // outer pass index
extern WORKWORD jdx;  // sequence index, never reset
extern WORKWORD fib;  // current term
extern WORKWORD fib0; // older of the two terms before fib
extern WORKWORD fib1; // newer of the two terms before fib

// One run of the workload. Always expanded in place, so that a timed interval that
// holds it holds no call.
[[gnu::always_inline]] inline void fibRun()
{
    for (idx = 0; idx < Iterations; ++idx) {
        fib = fib0 + fib1;
        while (jdx < seqIterations) {
            fib0 = fib1;
            fib1 = fib;
            fib = fib0 + fib1;
            ++jdx;
        }
        // Every pass after the first repeats the same addition. Without the barrier
        // the compiler folds the passes into one and the cycles measured would not
        // grow with the number of passes; with it each pass loads, adds and stores.
        clobberMemory();
    }
}

// The callable form of one run.
void fib_wrapper();

// Puts the workload state back to the values a process starts with, for the tests
// that make many first runs in one process.
void resetWorkloadState();

#endif
