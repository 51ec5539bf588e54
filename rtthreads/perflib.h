// SPDX-License-Identifier: MIT
#ifndef RTC_RTTHREADS_PERFLIB_H
#define RTC_RTTHREADS_PERFLIB_H

// Wall-clock intervals in seconds. A time of day is the seconds since the epoch as a
// double, with the fraction of a second in the fraction; 0.0 marks a failed reading.
// Readings come from the settable wall clock, so a later one need not be greater.

// The time of day, or 0.0 after reporting the failure on standard error.
double readTOD();

// stop - start when stop is later than start; otherwise the line
// "WARNING: OVERFLOW" on standard output, and 0.0.
double elapsedTOD(double stop, double start);

// Prints stop - start as "dt=...", or the overflow warning, on standard output.
void elapsedTODPrint(double stop, double start);

#endif
