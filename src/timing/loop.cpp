// Each attempt is timed from zero and only the final one counts. An attempt
// that reads 0.0 seconds is never final (short of the cycle cap), so a rate
// is never a division by zero even with a minimum time of 0 or less. The
// wall clock is read just outside the timer's start and stop, and the
// watcher is called after the timer stopped, so neither costs the timed work
// anything; the conditions are read outside both clocks, before the wall
// clock's first reading and after its second.
#include "timing/loop.h"

#include <assert.h>

LoopResult loop_run(Timer* t, double min_time, LoopWork work, void* ctx, const LoopWatch* watch) {
    return loop_run_from(t, min_time, 1, work, ctx, watch);
}

LoopResult loop_run_from(Timer* t, double min_time, int first_cycles, LoopWork work, void* ctx,
                         const LoopWatch* watch) {
    assert(first_cycles >= 1);
    int cycles = first_cycles;
    for (;;) {
        ConditionsProbe probe;
        conditions_before(&probe);
        double wall_start = timer_wall_now();
        timer_start(t);
        work(ctx, cycles);
        timer_stop(t);
        double wall = timer_wall_now() - wall_start;
        LoopResult attempt;
        attempt.cycles = cycles;
        attempt.seconds = timer_read(t);
        attempt.wall_seconds = wall;
        conditions_after(&probe, &attempt.conditions);
        bool final =
            (attempt.seconds >= min_time && attempt.seconds > 0.0) || cycles >= LOOP_CYCLES_MAX;
        if (watch != nullptr && watch->observer != nullptr) {
            watch->observer(watch->ctx, &attempt, final);
        }
        if (final) {
            return attempt;
        }
        cycles *= 2;
    }
}

double loop_rate(double flops, double seconds) {
    return flops / seconds * 1.0e-6;
}
