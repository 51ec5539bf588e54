// SPDX-License-Identifier: MIT
// Tests of the survey's survey_process unit.
#include <gtest/gtest.h>
