// SPDX-License-Identifier: MIT
#ifndef RTC_CORE_RUNPARAMS_H
#define RTC_CORE_RUNPARAMS_H

#include "workword.h"

// The modulus of the split of the requested count, and the default sequence length.
constexpr WORKWORD SEQ_LIMIT = 47;

// Set once by parseIterations, as the first step of main; only read afterwards.
extern WORKWORD reqIterations;
extern WORKWORD seqIterations;
extern WORKWORD Iterations;

// Takes the requested iteration count from the command line and splits it into the
// sequence length and the number of outer passes. Writes at most one line.
void parseIterations(int argc, const char *const argv[]);

#endif
