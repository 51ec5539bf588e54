// SPDX-License-Identifier: MIT
// Reads the measurement programs' reports into metrics.
#include "report.h"
