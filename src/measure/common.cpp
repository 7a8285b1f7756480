// The measurement routines. Each owns what it allocates: it builds the input outside the timed
// region, hands a work function and its context to the shared loop, turns the
// final attempt into a rate and releases everything. Every work function
// ends with a barrier on the kernel's output, inside the timed region, so the
// compiler cannot drop work whose result nothing reads.
#include "measure/common.h"

#include "support/fatal.h"

Timer* measure_timer() {
    Timer* t = timer_new();
    if (t == nullptr) {
        fatal_no_memory("a timer");
    }
    return t;
}
