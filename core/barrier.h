// SPDX-License-Identifier: MIT
#ifndef RTC_CORE_BARRIER_H
#define RTC_CORE_BARRIER_H

// A compiler barrier: it emits no instruction and orders nothing at run time. It
// only stops the compiler from keeping memory values in registers across it, or
// moving loads and stores of memory from one side to the other, so that a store
// written before it is made before it, and a load after it is made after it.
[[gnu::always_inline]] inline void clobberMemory()
{
    asm volatile("" : : : "memory");
}

#endif
