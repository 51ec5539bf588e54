// SPDX-License-Identifier: MIT
#ifndef RTC_CORE_RUNPARAMS_H
#define RTC_CORE_RUNPARAMS_H

#include "workword.h"

// The names of the three programs' state and functions (Iterations, seqIterations,
// fib_wrapper, readTSC, readTOD, rt_sched_attr, WORKWORD, ...) mix styles: they are
// the programs' established names, known to the people who read their reports and
// their code, and they are kept as they are. Do not rename them. New code (the
// survey, the tests' helpers) uses one style: lowerCamelCase functions and
// variables, UpperCamelCase types, kConstants.

// The modulus of the split of the requested count, and the default sequence length.
constexpr WORKWORD SEQ_LIMIT = 47;

// Set once by parseIterations, as the first step of main; only read afterwards.
extern WORKWORD reqIterations;
extern WORKWORD seqIterations;
extern WORKWORD Iterations;

// Takes the requested iteration count from the command line and splits it into the
// sequence length and the number of outer passes. Writes at most one line.
void parseIterations(int argc, const char *const argv[]);

// Puts the run parameters back to the values a process starts with, for the tests
// and fuzz targets that take many arguments in one process.
void resetRunParameters();

#endif
