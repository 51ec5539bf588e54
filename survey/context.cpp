// SPDX-License-Identifier: MIT
// Reads the machine context and derives the warnings.
#include "context.h"
