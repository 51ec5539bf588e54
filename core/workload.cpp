// SPDX-License-Identifier: MIT
#include "workload.h"

WORKWORD idx = 0;
WORKWORD jdx = 1;
WORKWORD fib = 0;
WORKWORD fib0 = 0;
WORKWORD fib1 = 1;

void fib_wrapper()
{
    fibRun();
}
