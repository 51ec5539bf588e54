// SPDX-License-Identifier: MIT
// Tabulates many survey files, one row a machine.
#include "fleet.h"
