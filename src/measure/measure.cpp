// Measuring one kernel through its description: the problem is built outside
// the timed region, the shared loop times the description's work, and the
// final attempt becomes a Measurement. Each kernel's measurement by name is
// a use of the same path.
#include "measure/measure.h"

#include "support/fatal.h"

#include <stdio.h>

struct MeasureWork {
    const Kernel* kernel;
    void* problem;
};

static void measure_work(void* ctx, int cycles) {
    MeasureWork* w = (MeasureWork*)ctx;
    w->kernel->work(w->problem, cycles);
}

Measurement measure_problem(const Kernel* k, void* problem, const int* size, double min_time,
                            int first_cycles, const LoopWatch* watch) {
    Timer* t = timer_new();
    if (t == nullptr) {
        if (k->silent_out_of_memory) {
            fatal_silent();
        }
        fatal_no_memory("a timer");
    }
    MeasureWork w = {k, problem};
    LoopResult final = loop_run_from(t, min_time, first_cycles, measure_work, &w, watch);
    Measurement m;
    m.cycles = final.cycles;
    m.seconds = final.seconds;
    m.wall_seconds = final.wall_seconds;
    m.flops = k->flops(size, final.cycles);
    m.bytes = k->bytes(size);
    m.conditions = final.conditions;
    m.rate = loop_rate(m.flops, m.seconds);
    timer_delete(t);
    return m;
}

Measurement measure_kernel(const Kernel* k, const int* size, double min_time,
                           RandomStream* shared, const LoopWatch* watch) {
    void* problem = k->build(size, shared);
    Measurement m = measure_problem(k, problem, size, min_time, 1, watch);
    k->release(problem);
    return m;
}

unsigned measure_disturbed(const Measurement* m) {
    return conditions_disturbed(&m->conditions, m->bytes, m->wall_seconds);
}
