// SPDX-License-Identifier: MIT
// Tests of the survey's fleet unit.
#include <gtest/gtest.h>
