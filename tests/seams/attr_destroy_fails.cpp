// SPDX-License-Identifier: MIT
// Linked into a test build of fifoprobe with -Wl,--wrap=pthread_attr_destroy, so
// that the destroy of the worker attributes fails as the platform may let it.
#include <cerrno>
#include <pthread.h>

extern "C" int __wrap_pthread_attr_destroy(pthread_attr_t *)
{
    return EBUSY;
}
