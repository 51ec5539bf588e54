// SPDX-License-Identifier: MIT
// The runner that stops a child after a given line: for runs that would go on for
// a very long time once they have said what is to be checked.
#include "lineprocess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "syserror.h"

namespace {

using Clock = std::chrono::steady_clock;

// Reads what is there; false once the stream has ended.
bool readInto(int fd, std::string &into)
{
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
        into.append(buf, static_cast<size_t>(n));
        return true;
    }
    return n < 0 && errno == EINTR;
}

// Moves the complete lines of pending into lines; true when one of them is the last.
bool takeLines(std::string &pending, LineRun &run,
               const std::function<bool(const std::string &)> &isLast)
{
    size_t end = 0;
    while ((end = pending.find('\n')) != std::string::npos) {
        run.lines.push_back(pending.substr(0, end));
        pending.erase(0, end + 1);
        if (isLast(run.lines.back())) {
            return true;
        }
    }
    return false;
}

int reap(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

LineRun runUntilLine(const std::vector<std::string> &argv,
                     const std::function<bool(const std::string &line)> &isLast,
                     std::chrono::milliseconds timeout)
{
    int outPipe[2];
    int errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        throwSystemError("pipe2", "", errno);
    }
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        const int err = errno;
        close(outPipe[0]);
        close(outPipe[1]);
        throwSystemError("pipe2", "", err);
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        for (const int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) {
            close(fd);
        }
        throwSystemError("fork", argv.empty() ? "" : argv[0], err);
    }
    if (pid == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        execvp(args[0], args.data());
        std::perror(args[0]);
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    LineRun run;
    std::string pending;
    bool outOpen = true;
    bool errOpen = true;
    const Clock::time_point deadline = Clock::now() + timeout;
    while (outOpen && !run.found) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            run.timedOut = true;
            break;
        }
        pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (fds[0].revents != 0) {
            outOpen = readInto(outPipe[0], pending);
            run.found = takeLines(pending, run, isLast);
        }
        if (fds[1].revents != 0) {
            errOpen = readInto(errPipe[0], run.err);
        }
    }
    // Standard output closes only as the child ends, unless the line was found first.
    const bool ended = !outOpen && !run.found;
    if (!ended) {
        kill(pid, SIGKILL);
    }
    const int status = reap(pid);
    if (ended) {
        run.exitStatus = status;
    }
    // What the child wrote on standard error before it ended; whatever else still
    // holds the pipe is not waited for.
    if (fcntl(errPipe[0], F_SETFL, O_NONBLOCK) == 0) {
        while (errOpen) {
            errOpen = readInto(errPipe[0], run.err);
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
}
