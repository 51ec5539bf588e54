// SPDX-License-Identifier: MIT
// Tests of the survey's compare unit.
#include <gtest/gtest.h>
