// Every call restarts the private generator from the same seed, so a call
// with 2c samples repeats the c points of a call with c and adds c more. The
// draw is inlined from the generator's header: the loop is the generator.
#include "kernels/montecarlo.h"
#include "support/strict_fp.h"

#include "support/clones.h"
#include "support/fatal.h"
#include "support/random.h"

#include <assert.h>

// The points inside among `samples` drawn from r. The draw is inlined, so the
// whole sample loop is in each clone.
VELTRIX2_CLONES static int montecarlo_inside(RandomStream* r, int samples) {
    int inside = 0;
    for (int count = 0; count < samples; count++) {
        double x = random_next(r);
        double y = random_next(r);
        if (x * x + y * y <= 1.0) {
            inside++;
        }
    }
    return inside;
}

double montecarlo_pi(int samples) {
    assert(samples >= 1);
    RandomStream* r = random_new(MONTECARLO_SEED);
    if (r == nullptr) {
        fatal_no_memory("the Monte Carlo generator");
    }
    int inside = montecarlo_inside(r, samples);
    random_delete(r);
    return ((double)inside / (double)samples) * 4.0;
}

// Four operations a sample: the two squares, their sum and the comparison.
double montecarlo_flops(int samples) {
    return (double)samples * 4.0;
}
