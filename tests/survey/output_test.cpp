// SPDX-License-Identifier: MIT
// Tests of the survey's output unit.
#include <gtest/gtest.h>
