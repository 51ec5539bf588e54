// SPDX-License-Identifier: MIT
// Tests of the survey's plot unit.
#include <gtest/gtest.h>
