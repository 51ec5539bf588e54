// SPDX-License-Identifier: MIT
// Any byte string as the one argument: the split must keep its bounds and the
// one-argument path must write nothing. Built once per variant of the core.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "runparams.h"

namespace {

// Standard output goes to a scratch file, so that anything written shows as a
// change of its size.
bool redirectStdout()
{
    std::FILE *scratch = std::tmpfile();
    return scratch != nullptr && dup2(fileno(scratch), STDOUT_FILENO) == STDOUT_FILENO;
}

[[noreturn]] void broken(const char *what, const std::string &arg)
{
    std::fprintf(stderr, "invariant broken: %s; argument of %zu bytes\n", what, arg.size());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static const bool redirected = redirectStdout();
    if (!redirected) {
        std::abort();
    }
    // A command-line argument ends at its first NUL.
    const std::string arg(reinterpret_cast<const char *>(data), size);
    const std::string argument = arg.substr(0, arg.find('\0'));
    const char *argv[] = {"fuzz", argument.c_str(), nullptr};

    resetRunParameters();
    std::fflush(stdout);
    const off_t before = lseek(STDOUT_FILENO, 0, SEEK_END);
    parseIterations(2, argv);
    std::fflush(stdout);
    if (lseek(STDOUT_FILENO, 0, SEEK_END) != before) {
        broken("a line was written on the one-argument path", argument);
    }

    if (seqIterations > SEQ_LIMIT) {
        broken("sequence length above the limit", argument);
    }
    if (reqIterations == 0) {
        if (seqIterations != 0 || Iterations != 0) {
            broken("a request of 0 must give no work", argument);
        }
        return 0;
    }
    if (seqIterations < 1) {
        broken("no sequence length for a non-zero request", argument);
    }
    // Iterations is a quotient of the request, so the product cannot wrap.
    const WORKWORD covered = static_cast<WORKWORD>(seqIterations * Iterations);
    if (covered > reqIterations || covered <= reqIterations - seqIterations) {
        broken("the passes do not cover the request as closely as they can", argument);
    }
    return 0;
}
