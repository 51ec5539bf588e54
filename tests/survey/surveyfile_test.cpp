// SPDX-License-Identifier: MIT
// Tests of the survey's surveyfile unit.
#include <gtest/gtest.h>
