// SPDX-License-Identifier: MIT
// Tests of the survey's stats unit.
#include <gtest/gtest.h>
