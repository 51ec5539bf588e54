// SPDX-License-Identifier: MIT
// Linked into a test build of fifoprobe with -Wl,--wrap=pthread_create and
// -Wl,--wrap=pthread_join: the creation of workers fails from the worker index in
// RTC_FIRST_FAILING_WORKER on (none fails without it), and a join of a thread that
// was never created, or was joined before, aborts the process. When the test
// thread is joined, every worker created must have been joined once.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>

extern "C" int __real_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg);
extern "C" int __real_pthread_join(pthread_t thread, void **result);

namespace {

constexpr int kMostThreads = 64;

std::mutex lock;
int creations = 0; // calls so far: the first starts the test thread, the rest workers
pthread_t issued[kMostThreads];
bool joined[kMostThreads];
int issuedCount = 0;

int firstFailingWorker()
{
    const char *value = std::getenv("RTC_FIRST_FAILING_WORKER");
    return value == nullptr ? kMostThreads : std::atoi(value);
}

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "seam: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int __wrap_pthread_create(pthread_t *thread, const pthread_attr_t *attr,
                                     void *(*start)(void *), void *arg)
{
    static const int firstFailing = firstFailingWorker();
    const std::lock_guard<std::mutex> guard(lock);
    const int worker = creations++ - 1; // -1: the test thread
    if (worker >= firstFailing || issuedCount == kMostThreads) {
        return EAGAIN;
    }
    const int rc = __real_pthread_create(thread, attr, start, arg);
    if (rc == 0) {
        issued[issuedCount++] = *thread;
    }
    return rc;
}

extern "C" int __wrap_pthread_join(pthread_t thread, void **result)
{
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
    if (slot == 0) { // the test thread, which has ended
        for (int i = 1; i < issuedCount; ++i) {
            if (!joined[i]) {
                fail("a worker that was created was never joined");
            }
        }
    }
    return rc;
}
