// SPDX-License-Identifier: MIT
// The argument step: the requested iteration count from the command line, split
// into the sequence length and the number of outer passes.
#include "runparams.h"

#include <cstdio>

// The conversion of the argument is a setting of each program's build. "%ld" takes
// an optionally signed number as a signed 64-bit value, "%llu" as an unsigned one;
// either way the value is then reduced modulo 2 to the width of the word, so a
// negative count wraps to a large one.
#if ARG_FORMAT_LLU
#define ARG_FORMAT "%llu"
using ArgValue = unsigned long long;
#else
#define ARG_FORMAT "%ld"
using ArgValue = long;
#endif

namespace {

// The values at program start: the default sequence length and one pass.
constexpr WORKWORD kStartRequest = 1;
constexpr WORKWORD kStartSequence = SEQ_LIMIT;
constexpr WORKWORD kStartPasses = 1;

} // namespace

WORKWORD reqIterations = kStartRequest;
WORKWORD seqIterations = kStartSequence;
WORKWORD Iterations = kStartPasses;

namespace {

void splitIterations()
{
    seqIterations = reqIterations % SEQ_LIMIT;
    if (seqIterations != 0) {
        Iterations = reqIterations / seqIterations;
        return;
    }
    // A remainder of 0 leaves no sequence length to divide by. A request of 0 asks
    // for no work at all; any other multiple of the limit runs full-length
    // sequences, with exactly as many passes as make up the request.
    if (reqIterations == 0) {
        Iterations = 0;
    } else {
        seqIterations = SEQ_LIMIT;
        Iterations = reqIterations / SEQ_LIMIT;
    }
}

} // namespace

void parseIterations(int argc, const char *const argv[])
{
    if (argc == 2) {
        // An argument that converts nothing leaves the requested count at 1.
        ArgValue converted = 0;
        if (std::sscanf(argv[1], ARG_FORMAT, &converted) == 1) {
            reqIterations = static_cast<WORKWORD>(converted);
        }
        splitIterations();
        return;
    }
    // A wrong number of arguments is reported, and the run goes on with the defaults.
    std::puts(argc == 1 ? "Using defaults" : "Usage: loopmark [Num iterations]");
}

void resetRunParameters()
{
    reqIterations = kStartRequest;
    seqIterations = kStartSequence;
    Iterations = kStartPasses;
}
