// SPDX-License-Identifier: MIT
// The Mann-Whitney U test.
#include "utest.h"
