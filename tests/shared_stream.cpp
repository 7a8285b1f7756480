/*
 * Replays the seeded generator by drawing or by building problems, so a test can start where a
 * given kernel would, and finds a kernel's sizes by its place in KERNELS.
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
    // Building is done only for the draws it takes from r; the problem itself is released at once.
    for (int i = 0; i < KERNEL_COUNT && KERNELS[i] != k; i++) {
        KERNELS[i]->release(KERNELS[i]->build(kernel_sizes(s, i), r));
    }
    return r;
}

int kernel_index(const Kernel* k) {
    for (int i = 0; i < KERNEL_COUNT; i++) {
        if (KERNELS[i] == k) {
            return i;
        }
    }
    return -1;
}

const int* sizes_of(const ProblemSizes* s, const Kernel* k) {
    // k must be in KERNELS; otherwise kernel_index gives -1, which is outside the table.
    return s->of[kernel_index(k)];
}

int* sizes_of(ProblemSizes* s, const Kernel* k) {
    return s->of[kernel_index(k)];
}

int points_inside(int samples) {
    RandomStream* r = random_new(113);
    int inside = 0;
    for (int i = 0; i < samples; i++) {
        double x = random_next(r);
        double y = random_next(r);
        inside += x * x + y * y <= 1.0 ? 1 : 0;
    }
    random_delete(r);
    return inside;
}
