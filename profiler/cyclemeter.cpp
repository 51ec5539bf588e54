// SPDX-License-Identifier: MIT
// Calibrates the time-stamp counter against a one-second sleep, then times one run
// of the Fibonacci workload in counter cycles and reports the cycles per estimated
// instruction. Built with a 64-bit and with a 32-bit workload word.

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#include "barrier.h"
#include "cycleclock.h"
#include "runparams.h"
#include "workload.h"
#include "workword.h"

namespace {

// The calibration and the timed run use these one after the other.
UINT64 startTSC;
UINT64 stopTSC;
UINT64 cycleCnt;

UINT64 cyclesElapsed(UINT64 stop, UINT64 start)
{
    return stop - start;
}

} // namespace

int main(int argc, char *argv[])
{
    parseIterations(argc, argv);

    // A fixed estimate, not a count; computed here so that its arithmetic lies in
    // neither measured interval. (cppcheck takes parseIterations for an assignment.)
    // cppcheck-suppress redundantAssignment
    const WORKWORD instCnt = WORKWORD{15} * seqIterations + WORKWORD{6} * Iterations + 1;

    startTSC = readTSC();
    // glibc sleeps the whole second (it builds usleep on nanosleep); POSIX lets other
    // systems refuse a million, and these programs are for Linux.
    // cppcheck-suppress [usleepCalled, invalidFunctionArg]
    usleep(1000000);
    stopTSC = readTSC();
    cycleCnt = cyclesElapsed(stopTSC, startTSC);
    std::printf("Cycle Count=%" PRIu64 "\n", cycleCnt);
    const double clkRate = static_cast<double>(cycleCnt) / 1000000.0;
    std::printf("Based on usleep accuracy, CPU clk rate = %" PRIu64 " clks/sec,", cycleCnt);
    std::printf(" %7.1f Mhz\n", clkRate);

    // seqIterations never exceeds the sequence limit, so it fits an int. The pass
    // count is shown as a signed 64-bit value: a 64-bit count of 2^63 or more shows
    // as negative, a 32-bit count is widened without sign.
    std::printf("\nRunning Fibonacci(%d) Test for %" PRId64 " iterations\n",
                static_cast<int>(seqIterations), static_cast<std::int64_t>(Iterations));

    // The timed interval: the two samples and the workload expanded in place. The
    // barrier pins the store of the start sample ahead of the workload; the stop
    // read's own barrier keeps the workload's stores ahead of it.
    startTSC = readTSC();
    clobberMemory();
    fibRun();
    stopTSC = readTSC();

    std::printf("startTSC =0x%016" PRIx64 "\n", startTSC);
    std::printf("stopTSC =0x%016" PRIx64 "\n", stopTSC);
    cycleCnt = cyclesElapsed(stopTSC, startTSC);
    std::printf("\nFibonacci(%" PRIu64 ")=%" PRIu64 " (0x%08" PRIx64 ")\n", UINT64{seqIterations},
                UINT64{fib}, UINT64{fib});
    std::printf("\nCycle Count=%" PRIu64 "\n", cycleCnt);
    std::printf("\nInst Count=%" PRIu64 "\n", UINT64{instCnt});
    const double fibCPI = static_cast<double>(cycleCnt) / static_cast<double>(instCnt);
    std::printf("\nCPI=%4.2f\n", fibCPI);
    return 0;
}
