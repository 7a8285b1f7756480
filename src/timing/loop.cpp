// Each attempt is timed from zero and only the final one counts. An attempt
// that reads 0.0 seconds is never final (short of the cycle cap), so a rate
// is never a division by zero even with a minimum time of 0 or less.
#include "timing/loop.h"

LoopResult loop_run(Timer* t, double min_time, LoopWork work, void* ctx) {
    int cycles = 1;
    for (;;) {
        timer_start(t);
        work(ctx, cycles);
        timer_stop(t);
        double seconds = timer_read(t);
        if ((seconds >= min_time && seconds > 0.0) || cycles >= LOOP_CYCLES_MAX) {
            return LoopResult{cycles, seconds};
        }
        cycles *= 2;
    }
}

double loop_rate(double flops, double seconds) {
    return flops / seconds * 1.0e-6;
}
