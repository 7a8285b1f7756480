// Every call restarts the private generator from the same seed, so a call
// with 2c samples repeats the c points of a call with c and adds c more. The
// draw is inlined from the generator's header: the loop is the generator.
#include "kernels/montecarlo.h"
#include "support/strict_fp.h"

#include "support/clones.h"
#include "support/fatal.h"
#include "support/random.h"

#include <assert.h>
#include <string.h>

// The points inside among `samples` drawn from r, which has no range. The
// table and positions live in locals through the loop and go back to r once
// after it: held in r they would be stored and reloaded on every draw, as a
// store into the table might (for all the compiler knows) change them. The
// positions are unsigned there (they are 0 to 16): each draw then addresses
// the table with the register its step wrote, where an int position is
// sign-extended twice a draw, four more integer operations a sample in a
// loop that the integer units bound. The empty asm after each draw says
// that the two positions are in general registers and were just set by
// something the compiler cannot see through: without it clang packs them
// into one vector register, and each draw waits for them to be moved back
// out before it can address the table, and some g++ tunings carry each
// position beside four times itself. g++ then steps both by `sub` and
// `cmovb` in one straight loop. Clang makes each step from 0 to 16 a branch
// taken once in 17 draws and tests the sign of each difference apart from
// the subtraction, two more operations a draw than g++; unrolled three
// times its loop keeps up with g++'s in every tuning (left alone, only its
// native tuning unrolls, four times; four copies spill a register in the
// baseline tuning). The draw is inlined, so the whole sample loop is in
// each clone.
#if defined(__clang__)
#define MONTECARLO_UNROLL _Pragma("clang loop unroll_count(3)")
#else
#define MONTECARLO_UNROLL
#endif
VELTRIX2_CLONES static int montecarlo_inside(RandomStream* r, int samples) {
    assert(r->has_range == 0);
    int lags[RANDOM_LAGS];
    memcpy(lags, r->lags, sizeof lags);
    unsigned a = (unsigned)r->index_a;
    unsigned b = (unsigned)r->index_b;
    int inside = 0;
    MONTECARLO_UNROLL
    for (int count = 0; count < samples; count++) {
        double x = random_unit(random_step(lags, &a, &b));
        __asm__("" : "+r"(a), "+r"(b));
        double y = random_unit(random_step(lags, &a, &b));
        __asm__("" : "+r"(a), "+r"(b));
        if (x * x + y * y <= 1.0) {
            inside++;
        }
    }
    memcpy(r->lags, lags, sizeof lags);
    r->index_a = (int)a;
    r->index_b = (int)b;
    return inside;
}

// Starts a 64-byte block, as the clones do, so that the loop inlined here
// in a native or portable build falls in the same place of the processor's
// fetch blocks whatever the linker puts before it: clang's native loop runs
// 3 to 5% slower in some places.
__attribute__((aligned(64))) double montecarlo_pi(int samples) {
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
