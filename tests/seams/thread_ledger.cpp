// SPDX-License-Identifier: MIT
// Linked into a test build of fifoprobe with -Wl,--wrap= for pthread_create,
// pthread_join, sem_init, sem_wait, sem_post and gettimeofday: it keeps a ledger of
// the thread and semaphore calls and aborts, saying why, when they break the run's
// order.
// - The creation of workers fails from the worker index in RTC_FIRST_FAILING_WORKER
//   on (none fails without it).
// - A join of a thread that was never created, or was joined before, aborts.
// - When the test thread is joined, every worker created must have been joined, the
//   semaphore must hold the posts that no worker took (0 when all were created), and
//   the test thread's calls must have come in this order: 32 waits (the drain), the
//   time, 32 creations, 32 posts, a join of each worker created, the time; the time,
//   32 posts, 32 waits, the time.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <semaphore.h>
#include <string>
#include <sys/time.h>

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg);
extern "C" int __real_pthread_join(pthread_t thread, void **result);
extern "C" int __real_sem_init(sem_t *sem, int shared, unsigned value);
extern "C" int __real_sem_wait(sem_t *sem);
extern "C" int __real_sem_post(sem_t *sem);
extern "C" int __real_gettimeofday(timeval *tv, void *tz);

namespace {

constexpr int kWorkers = 32;
constexpr int kMostThreads = kWorkers + 1;

std::mutex lock;
int creations = 0; // calls so far: the first starts the test thread, the rest workers
pthread_t issued[kMostThreads];
bool joined[kMostThreads];
int issuedCount = 0;
sem_t *semaphore = nullptr;
void *(*testThreadEntry)(void *) = nullptr;
std::string testThreadCalls; // one letter a call: W wait, P post, C create, J join, T time

thread_local bool onTestThread = false;

int firstFailingWorker()
{
    const char *value = std::getenv("RTC_FIRST_FAILING_WORKER");
    return value == nullptr ? kWorkers : std::atoi(value);
}

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "seam: %s\n", what.c_str());
    std::abort();
}

void record(char call)
{
    if (onTestThread) {
        testThreadCalls += call; // the test thread's own: no other thread touches it
    }
}

void *startTestThread(void *arg)
{
    onTestThread = true;
    return testThreadEntry(arg);
}

std::string expectedCalls(int workersCreated)
{
    const std::string batch(kWorkers, 'W');
    const std::string posts(kWorkers, 'P');
    return batch + "T" + std::string(kWorkers, 'C') + posts +
           std::string(static_cast<size_t>(workersCreated), 'J') + "T" + "T" + posts + batch + "T";
}

// The test thread has ended: its ledger is complete.
void checkTheRun()
{
    for (int i = 1; i < issuedCount; ++i) {
        if (!joined[i]) {
            fail("a worker that was created was never joined");
        }
    }
    const int workersCreated = issuedCount - 1;
    if (testThreadCalls != expectedCalls(workersCreated)) {
        fail("the test thread's calls came as " + testThreadCalls + ", not as " +
             expectedCalls(workersCreated));
    }
    int left = -1;
    sem_getvalue(semaphore, &left);
    if (left != kWorkers - workersCreated) {
        fail("the semaphore holds " + std::to_string(left) + " after the run, not " +
             std::to_string(kWorkers - workersCreated));
    }
}

} // namespace

extern "C" int __wrap_sem_init(sem_t *sem, int shared, unsigned value)
{
    if (value != kWorkers || shared != 0) {
        fail("the semaphore starts with " + std::to_string(value) + " counts, shared " +
             std::to_string(shared));
    }
    semaphore = sem;
    return __real_sem_init(sem, shared, value);
}

extern "C" int __wrap_sem_wait(sem_t *sem)
{
    record('W');
    return __real_sem_wait(sem);
}

extern "C" int __wrap_sem_post(sem_t *sem)
{
    record('P');
    return __real_sem_post(sem);
}

extern "C" int __wrap_gettimeofday(timeval *tv, void *tz)
{
    record('T');
    return __real_gettimeofday(tv, tz);
}

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg)
{
    static const int firstFailing = firstFailingWorker();
    record('C');
    const std::lock_guard<std::mutex> guard(lock);
    const int worker = creations++ - 1; // -1: the test thread
    if (worker >= firstFailing || issuedCount == kMostThreads) {
        return EAGAIN;
    }
    if (worker < 0) {
        testThreadEntry = start;
        start = startTestThread;
    }
    const int rc = __real_pthread_create(thread, attr, start, arg);
    if (rc == 0) {
        issued[issuedCount++] = *thread;
    }
    return rc;
}

extern "C" int __wrap_pthread_join(pthread_t thread, void **result)
{
    record('J');
    int slot = -1;
    {
        const std::lock_guard<std::mutex> guard(lock);
        for (int i = 0; i < issuedCount && slot < 0; ++i) {
            if (!joined[i] && pthread_equal(issued[i], thread) != 0) {
                slot = i;
            }
        }
    }
    if (slot < 0) {
        fail("pthread_join of a thread that was never created, or was joined before");
    }
    const int rc = __real_pthread_join(thread, result);
    const std::lock_guard<std::mutex> guard(lock);
    joined[slot] = true;
    if (slot == 0) {
        checkTheRun();
    }
    return rc;
}
