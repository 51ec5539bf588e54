// SPDX-License-Identifier: MIT
// fifoprobe's two phases over many runs, beside the same phases measured by a
// minimal reference written here directly against the POSIX calls. Each run of
// either is a fresh process, so that both pay the same first-time costs (thread
// stacks, page faults), and the two are run in turn so that a noisy stretch of the
// machine falls on both alike. Needs the privilege to select SCHED_FIFO.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <regex>
#include <sched.h>
#include <semaphore.h>
#include <string>
#include <sys/time.h>
#include <vector>

#include "process.h"

namespace {

constexpr int kWorkers = 32;
constexpr int kRuns = 25;

sem_t refSema;
pthread_attr_t refWorkerAttr;
double refThreaded;
double refSequential;

double now()
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

void *refWorker(void *)
{
    sem_wait(&refSema);
    return nullptr;
}

void *refTest(void *)
{
    for (int i = 0; i < kWorkers; ++i) {
        sem_wait(&refSema);
    }
    pthread_t workers[kWorkers];
    double start = now();
    for (pthread_t &w : workers) {
        pthread_create(&w, &refWorkerAttr, refWorker, nullptr);
    }
    for (int i = 0; i < kWorkers; ++i) {
        sem_post(&refSema);
    }
    for (pthread_t &w : workers) {
        pthread_join(w, nullptr);
    }
    refThreaded = now() - start;
    start = now();
    for (int i = 0; i < kWorkers; ++i) {
        sem_post(&refSema);
    }
    for (int i = 0; i < kWorkers; ++i) {
        sem_wait(&refSema);
    }
    refSequential = now() - start;
    return nullptr;
}

// One run of the reference, in this process: prints the two phases in seconds.
int reference()
{
    const int top = sched_get_priority_max(SCHED_FIFO);
    sched_param p{};
    p.sched_priority = top;
    if (sched_setscheduler(0, SCHED_FIFO, &p) != 0) {
        std::perror("sched_setscheduler");
        return 1;
    }
    sem_init(&refSema, 0, kWorkers);
    pthread_attr_t testAttr;
    pthread_attr_init(&testAttr);
    pthread_attr_init(&refWorkerAttr);
    for (pthread_attr_t *a : {&testAttr, &refWorkerAttr}) {
        pthread_attr_setinheritsched(a, PTHREAD_EXPLICIT_SCHED);
        pthread_attr_setschedpolicy(a, SCHED_FIFO);
    }
    pthread_attr_setschedparam(&testAttr, &p);
    p.sched_priority = top - 1;
    pthread_attr_setschedparam(&refWorkerAttr, &p);
    pthread_t test;
    if (pthread_create(&test, &testAttr, refTest, nullptr) != 0) {
        return 1;
    }
    pthread_join(test, nullptr);
    std::printf("%.6f %.6f\n", refThreaded, refSequential);
    return 0;
}

struct Phases {
    std::vector<double> threaded;
    std::vector<double> sequential;
};

bool runProgram(Phases &into)
{
    const ProcessResult r = runProcess({FIFOPROBE_PATH, "100"});
    if (r.exitStatus != 0) {
        std::fprintf(stderr, "fifoprobe failed with status %d: %s", r.exitStatus, r.err.c_str());
        return false;
    }
    static const std::regex phase("^(Threaded|Sequential): +Fib\\([0-9]+\\)\t+([0-9.]+) secs$");
    for (const std::string &line : splitLines(r.out)) {
        std::smatch m;
        if (std::regex_match(line, m, phase)) {
            (m[1] == "Threaded" ? into.threaded : into.sequential)
                .push_back(std::atof(m[2].str().c_str()));
        }
    }
    return true;
}

bool runReference(const char *self, Phases &into)
{
    const ProcessResult r = runProcess({self, "--reference"});
    double threaded = 0.0;
    double sequential = 0.0;
    if (r.exitStatus != 0 || std::sscanf(r.out.c_str(), "%lf %lf", &threaded, &sequential) != 2) {
        std::fprintf(stderr, "reference run failed: %s", r.err.c_str());
        return false;
    }
    into.threaded.push_back(threaded);
    into.sequential.push_back(sequential);
    return true;
}

void row(const char *name, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("  %-24s %10.1f %10.1f %10.1f\n", name, v.front() * 1e6, v[v.size() / 2] * 1e6,
                v.back() * 1e6);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

// A benchmark that meets an exception has nothing to report; it ends there.
int main(int argc, char *argv[]) // NOLINT(bugprone-exception-escape)
{
    if (argc == 2 && std::strcmp(argv[1], "--reference") == 0) {
        return reference();
    }
    Phases program;
    Phases ref;
    for (int i = 0; i < kRuns; ++i) {
        if (!runProgram(program) || !runReference(argv[0], ref)) {
            return 1;
        }
    }
    std::printf("\nfifoprobe beside a minimal reference, %d fresh processes each (microseconds)\n",
                kRuns);
    std::printf("  %-24s %10s %10s %10s\n", "", "min", "median", "max");
    row("fifoprobe threaded", program.threaded);
    row("reference threaded", ref.threaded);
    row("fifoprobe sequential", program.sequential);
    row("reference sequential", ref.sequential);
    const double ratio = median(program.threaded) / median(ref.threaded);
    std::printf("  median threaded, fifoprobe / reference  %.3f  (target within 10 %%: %s)\n",
                ratio, ratio >= 0.9 && ratio <= 1.1 ? "ok" : "MISSED");
    return 0;
}
