// The grid is never reset: every attempt goes on relaxing the grid that the
// previous one left, with the attempt's cycles as the sweep count.
#include "kernels/sor.h"
#include "measure/common.h"
#include "measure/measure.h"
#include "support/fatal.h"
#include "timing/barrier.h"
#include "timing/loop.h"

struct SorWork {
    int side;
    RowMatrix g;
};

static void sor_work(void* ctx, int cycles) {
    SorWork* w = (SorWork*)ctx;
    sor_relax(w->side, w->side, SOR_OMEGA, w->g, cycles);
    barrier_keep(w->g);
}

double measure_sor(int side, double min_time, RandomStream* shared) {
    SorWork w = {side, random_new_matrix(side, side, shared)};
    if (w.g == nullptr) {
        fatal_no_memory("the SOR grid");
    }
    Timer* t = measure_timer();
    LoopResult run = loop_run(t, min_time, sor_work, &w);
    double rate = loop_rate(sor_flops(side, side, run.cycles), run.seconds);
    timer_delete(t);
    matrix_delete(side, side, w.g);
    return rate;
}
