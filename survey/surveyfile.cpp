// SPDX-License-Identifier: MIT
// Reads survey files back, checking every field.
#include "surveyfile.h"
