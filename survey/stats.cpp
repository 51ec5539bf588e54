// SPDX-License-Identifier: MIT
// Order statistics and moments of the completed runs.
#include "stats.h"
