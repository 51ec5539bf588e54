// SPDX-License-Identifier: MIT
// The survey as JSON, CSV and a text table.
#include "output.h"
