// SPDX-License-Identifier: MIT
#ifndef RTC_PROFILER_CYCLECLOCK_H
#define RTC_PROFILER_CYCLECLOCK_H

// The x86-64 time-stamp counter as a cycle clock, and what its readings are worth.
//
// - RDTSC is not serialising and no fence goes with it: the processor may start
//   the read before earlier instructions have finished, or start later ones before
//   it. An interval of a few instructions is only good to about one step of the
//   counter.
// - The counter ticks at a constant rate fixed at boot, not at the core's current
//   clock: a core that runs faster or slower than that rate still counts the same
//   ticks per second, so cycles here are counter ticks.
// - Counters are not guaranteed to be synchronised across CPUs, and the caller is
//   not tied to one: two readings taken on different CPUs include their offset,
//   and a later one can even be smaller.
//
// The "memory" clobber is a compiler barrier, not an instruction: loads and stores
// of memory written before the read are made before it, those after it after it.

#include <cstdint>

// The whole 64-bit counter (UINT64 in the profiler, which is the same type). The
// header needs nothing else, so that a tool can read the clock without a build of
// the workload core.
[[gnu::always_inline]] inline std::uint64_t readTSC()
{
    std::uint64_t l; // RDTSC writes EAX and EDX and clears the upper halves of RAX and RDX
    std::uint64_t h;
    asm volatile("rdtsc" : "=a"(l), "=d"(h) : : "memory");
    return (h << 32) | l;
}

#endif
