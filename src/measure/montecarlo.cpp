// The attempt's cycles are the sample count of one estimate; the kernel seeds
// its own generator, so the shared stream is left as it was.
#include "kernels/montecarlo.h"
#include "measure/common.h"
#include "measure/measure.h"
#include "timing/barrier.h"
#include "timing/loop.h"

static void montecarlo_work(void* ctx, int cycles) {
    (void)ctx;
    barrier_keep_double(montecarlo_pi(cycles));
}

double measure_montecarlo(double min_time, RandomStream* shared) {
    (void)shared;
    Timer* t = measure_timer();
    LoopResult run = loop_run(t, min_time, montecarlo_work, nullptr);
    double rate = loop_rate(montecarlo_flops(run.cycles), run.seconds);
    timer_delete(t);
    return rate;
}
