// SPDX-License-Identifier: MIT
// Tests of the survey's report unit.
#include <gtest/gtest.h>
