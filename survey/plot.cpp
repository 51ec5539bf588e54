// SPDX-License-Identifier: MIT
// Draws the surveys' distributions with gnuplot.
#include "plot.h"
