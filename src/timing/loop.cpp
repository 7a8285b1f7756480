// Each attempt is timed from zero and only the final one counts. An attempt
// that reads 0.0 seconds is never final (short of the cycle cap), so a rate
// is never a division by zero even with a minimum time of 0 or less. The
// observer is called between attempts, after the timer stopped, so it costs
// the timed work nothing.
#include "timing/loop.h"

static LoopObserver loop_observer = nullptr;
static void* loop_observer_ctx = nullptr;

void loop_observe(LoopObserver observer, void* ctx) {
    loop_observer = observer;
    loop_observer_ctx = ctx;
}

LoopResult loop_run(Timer* t, double min_time, LoopWork work, void* ctx) {
    int cycles = 1;
    for (;;) {
        timer_start(t);
        work(ctx, cycles);
        timer_stop(t);
        double seconds = timer_read(t);
        bool final = (seconds >= min_time && seconds > 0.0) || cycles >= LOOP_CYCLES_MAX;
        if (loop_observer != nullptr) {
            loop_observer(loop_observer_ctx, cycles, seconds, final ? 1 : 0);
        }
        if (final) {
            return LoopResult{cycles, seconds};
        }
        cycles *= 2;
    }
}

double loop_rate(double flops, double seconds) {
    return flops / seconds * 1.0e-6;
}
