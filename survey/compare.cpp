// SPDX-License-Identifier: MIT
// Compares surveys metric by metric.
#include "compare.h"
