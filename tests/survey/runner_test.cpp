// SPDX-License-Identifier: MIT
// Tests of the survey's runner unit.
#include <gtest/gtest.h>
