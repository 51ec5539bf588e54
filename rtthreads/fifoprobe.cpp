// SPDX-License-Identifier: MIT
// Switches the process to SCHED_FIFO at the highest priority and times, from a test
// thread at that priority, the creation, release and join of real-time workers
// through a counting semaphore, then the same semaphore's posts and waits on one
// thread; then switches the process back to SCHED_OTHER.

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <unistd.h>

#include "perflib.h"
#include "runparams.h"

// The names here (WORKER_COUNT, rt_sched_attr, print_scheduler, testThread, fibSeq,
// readTOD, ...) are the program's established names and mix styles on purpose;
// they are kept, as in the core (runparams.h). New code uses one style.

namespace {

constexpr int WORKER_COUNT = 32;
constexpr int SETUP_FAILED = 255;

// Written before the test thread starts and not changed while it lives; the
// semaphore and the joins are the only synchronisation.
sem_t sema;
pthread_attr_t rt_sched_attr;   // workers: explicit FIFO scheduling, one below the highest
pthread_attr_t main_sched_attr; // test thread: explicit FIFO scheduling, the highest
sched_param rt_param;
sched_param main_param;
sched_param nrt_param; // the process's parameter before the switch, for the restore
int rt_max_prio;
int rt_min_prio;
pthread_t main_thread;

// The test thread's own.
pthread_t threads[WORKER_COUNT];
bool created[WORKER_COUNT]; // only a worker that exists may be joined
double startTOD;
double stopTOD;

void print_scheduler()
{
    switch (sched_getscheduler(getpid())) {
    case SCHED_FIFO:
        std::puts("Pthread Policy is SCHED_FIFO");
        break;
    case SCHED_OTHER:
        std::puts("Pthread Policy is SCHED_OTHER");
        break;
    case SCHED_RR:
        std::puts("Pthread Policy is SCHED_RR");
        break;
    default:
        std::puts("Pthread Policy is UNKNOWN");
        break;
    }
}

void print_scope(int scope)
{
    switch (scope) {
    case PTHREAD_SCOPE_SYSTEM:
        std::puts("PTHREAD SCOPE SYSTEM");
        break;
    case PTHREAD_SCOPE_PROCESS:
        std::puts("PTHREAD SCOPE PROCESS");
        break;
    default:
        std::puts("PTHREAD SCOPE UNKNOWN");
        break;
    }
}

UINT64 fibLabel()
{
    return UINT64{Iterations} * UINT64{seqIterations};
}

// A worker does nothing but wait once to be released, so that the threaded phase
// times thread creation, release and join and nothing else.
void *fibSeq(void *)
{
    sem_wait(&sema);
    return nullptr;
}

void *testThread(void *)
{
    // The semaphore starts full; draining it makes every worker block until the
    // release, wherever it runs.
    for (int i = 0; i < WORKER_COUNT; ++i) {
        sem_wait(&sema);
    }

    startTOD = readTOD();
    for (int i = 0; i < WORKER_COUNT; ++i) {
        // Each worker is handed its index, 0 to 31, as the worker entry has always
        // been; the worker does not read it, since all it does is wait to be
        // released. It costs nothing, and in a debugger it tells the workers apart.
        // NOLINTNEXTLINE(performance-no-int-to-ptr)
        void *index = reinterpret_cast<void *>(static_cast<std::intptr_t>(i));
        created[i] = pthread_create(&threads[i], &rt_sched_attr, fibSeq, index) == 0;
    }
    for (int i = 0; i < WORKER_COUNT; ++i) {
        sem_post(&sema);
    }
    for (int i = 0; i < WORKER_COUNT; ++i) {
        if (created[i]) {
            pthread_join(threads[i], nullptr);
        }
    }
    stopTOD = readTOD();
    const double threaded = elapsedTOD(stopTOD, startTOD);
    std::printf("Threaded:   Fib(%" PRIu64 ")\t\t\t\t%lf secs\n", fibLabel(), threaded);

    // The posts come first, so none of the waits blocks.
    startTOD = readTOD();
    for (int i = 0; i < WORKER_COUNT; ++i) {
        sem_post(&sema);
    }
    for (int i = 0; i < WORKER_COUNT; ++i) {
        sem_wait(&sema);
    }
    stopTOD = readTOD();
    const double sequential = elapsedTOD(stopTOD, startTOD);
    std::printf("Sequential: Fib(%" PRIu64 ")\t\t\t\t%lf secs\n", fibLabel(), sequential);
    return nullptr;
}

[[noreturn]] void setupFailed(const char *call, int rc, int err)
{
    std::printf("ERROR; %s rc is %d\n", call, rc);
    std::fprintf(stderr, "%s\n", std::strerror(err));
    std::exit(SETUP_FAILED);
}

} // namespace

int main(int argc, char *argv[])
{
    parseIterations(argc, argv);

    std::puts("Before adjustments to scheduling policy:");
    print_scheduler();

    sem_init(&sema, 0, WORKER_COUNT);
    pthread_attr_init(&rt_sched_attr);
    pthread_attr_init(&main_sched_attr);
    pthread_attr_setinheritsched(&rt_sched_attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&rt_sched_attr, SCHED_FIFO);
    pthread_attr_setinheritsched(&main_sched_attr, PTHREAD_EXPLICIT_SCHED);
    pthread_attr_setschedpolicy(&main_sched_attr, SCHED_FIFO);
    rt_max_prio = sched_get_priority_max(SCHED_FIFO);
    rt_min_prio = sched_get_priority_min(SCHED_FIFO);
    sched_getparam(getpid(), &nrt_param);

    rt_param.sched_priority = rt_max_prio;
    int rc = sched_setscheduler(getpid(), SCHED_FIFO, &rt_param);
    if (rc != 0) {
        // Taken before anything is printed, which may change errno.
        const int err = errno;
        setupFailed("sched_setscheduler", rc, err);
    }

    std::puts("After adjustments to scheduling policy:");
    print_scheduler();
    std::printf("min prio = %d, max prio = %d\n", rt_min_prio, rt_max_prio);
    int scope = -1;
    pthread_attr_getscope(&rt_sched_attr, &scope);
    print_scope(scope);

    rt_param.sched_priority = rt_max_prio - 1;
    pthread_attr_setschedparam(&rt_sched_attr, &rt_param);
    main_param.sched_priority = rt_max_prio;
    pthread_attr_setschedparam(&main_sched_attr, &main_param);

    rc = pthread_create(&main_thread, &main_sched_attr, testThread, nullptr);
    if (rc != 0) {
        setupFailed("pthread_create()", rc, rc);
    }
    std::puts("Before main join: ");
    pthread_join(main_thread, nullptr);

    rc = pthread_attr_destroy(&rt_sched_attr);
    if (rc != 0) {
        std::fprintf(stderr, "attr destroy: %s\n", std::strerror(rc));
    }
    // Always back to SCHED_OTHER with the saved parameter; a process that started
    // under a real-time policy saved a priority that SCHED_OTHER refuses, and then
    // stays under SCHED_FIFO until it ends.
    sched_setscheduler(getpid(), SCHED_OTHER, &nrt_param);
    std::puts("TEST COMPLETE");
    return 0;
}
