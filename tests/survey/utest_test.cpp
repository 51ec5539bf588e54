// SPDX-License-Identifier: MIT
// Tests of the survey's utest unit.
#include <gtest/gtest.h>
