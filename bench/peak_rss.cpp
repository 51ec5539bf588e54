// SPDX-License-Identifier: MIT
// Runs a program and tells its peak resident set size, with none of the caller's in it.
//
// The kernel keeps, as a process's peak, the larger of its own and that of the memory
// it replaced at its exec: a program started by a large caller reports the caller's
// peak whenever its own is smaller. Started from this small static launcher, it can
// only report the launcher's (some hundred kilobytes) in place of its own.
//
// Usage: peak_rss PROGRAM [ARGUMENTS...]. The program keeps the launcher's standard
// streams; the last line on standard error is "peak_rss_kb N". Exits as the program
// did (128 + the signal's number where a signal ended it), 127 when it cannot start.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("usage: peak_rss PROGRAM [ARGUMENTS...]\n", stderr);
        return 127;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("peak_rss: fork");
        return 127;
    }
    if (child == 0) {
        execv(argv[1], argv + 1);
        std::perror("peak_rss: execv");
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    pid_t got = 0;
    while ((got = wait4(child, &status, 0, &usage)) < 0 && errno == EINTR) {
    }
    if (got != child) {
        std::perror("peak_rss: wait4");
        return 127;
    }
    std::fprintf(stderr, "peak_rss_kb %ld\n", usage.ru_maxrss);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}
