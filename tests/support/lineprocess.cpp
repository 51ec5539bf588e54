// SPDX-License-Identifier: MIT
// The runner that stops a child after a given line: for runs that would go on for
// a very long time once they have said what is to be checked. The child-process
// runner does the work; this gives its result as lines.
#include "lineprocess.h"

#include "process.h"

LineRun runUntilLine(const std::vector<std::string> &argv,
                     const std::function<bool(const std::string &line)> &isLast,
                     std::chrono::milliseconds timeout)
{
    ProcessOptions options;
    options.timeoutSeconds = std::chrono::duration<double>(timeout).count();
    options.stopAtLine = isLast;
    const ProcessResult result = runProcess(argv, options);

    LineRun run;
    run.lines = splitLines(result.out);
    if (!result.out.empty() && result.out.back() != '\n') {
        run.lines.pop_back(); // only complete lines
    }
    run.err = result.err;
    run.found = result.stoppedAtLine;
    run.timedOut = result.timedOut && !run.found;
    if (!run.found && !run.timedOut) {
        run.exitStatus = result.exitStatus;
    }
    return run;
}
