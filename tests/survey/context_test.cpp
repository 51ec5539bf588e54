// SPDX-License-Identifier: MIT
// Tests of the survey's context unit.
#include <gtest/gtest.h>
