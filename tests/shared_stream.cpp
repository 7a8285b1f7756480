/*
 * Both functions start from SHARED_SEED and hand the caller a generator to delete.
 */
#include "shared_stream.h"

#include "support/random.h"

RandomStream* shared_stream_after(long draws) {
    RandomStream* r = random_new(SHARED_SEED);
    for (long i = 0; i < draws; i++) {
        random_next(r);
    }
    return r;
}

RandomStream* shared_stream_for(const Kernel* k, const ProblemSizes* s) {
    RandomStream* r = random_new(SHARED_SEED);
    for (int i = 0; i < KERNEL_COUNT && KERNELS[i] != k; i++) {
        // Only build is handed r, so it does the drawing.
        KERNELS[i]->release(KERNELS[i]->build(s, r));
    }
    return r;
}
