// SPDX-License-Identifier: MIT
// Runs the programs repetition by repetition and records each run.
#include "runner.h"
