// SPDX-License-Identifier: MIT
// The two ends the benchmarks share: the verdict on their targets (exit status 1 when
// one is missed) and a main that ends a failure with one line naming the benchmark
// (exit status 2), so that a script tells a slow machine from a broken run.
#ifndef RTC_BENCH_BENCHMAIN_H
#define RTC_BENCH_BENCHMAIN_H

#include <cstdio>
#include <exception>

// "targets met" or "missed target", and the exit status that says it.
inline int targetsVerdict(bool met)
{
    std::printf("%s\n", met ? "targets met" : "missed target");
    return met ? 0 : 1;
}

// run()'s status, or 2 with "name: what went wrong" when it throws.
template <typename Run> int benchmarkMain(const char *name, Run run) noexcept
{
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s: %s\n", name, e.what());
        return 2;
    }
}

#endif
