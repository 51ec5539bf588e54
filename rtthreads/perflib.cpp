// SPDX-License-Identifier: MIT
// The time-of-day helpers of fifoprobe: readings in seconds, and intervals that
// warn instead of going negative.
#include "perflib.h"

#include <cstdio>
#include <sys/time.h>

double readTOD()
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0) {
        std::perror("readTOD");
        return 0.0;
    }
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

// Equal readings (two in the same microsecond), a clock set back between them and
// a NaN on either side all fail the one comparison, so none of them yields an
// interval that is zero, negative or not a number.
double elapsedTOD(double stop, double start)
{
    if (stop > start) {
        return stop - start;
    }
    std::puts("WARNING: OVERFLOW");
    return 0.0;
}

void elapsedTODPrint(double stop, double start)
{
    if (stop > start) {
        std::printf("dt=%lf\n", stop - start);
    } else {
        std::puts("WARNING: OVERFLOW");
    }
}
