#pragma once

#include "timing/timer.h"

// What the measurement routines share beyond the loop itself.

// A new timer; ends the process with status 1 and one line on standard error
// if it cannot be allocated. Release with timer_delete.
Timer* measure_timer();
