#include "bits.h"

#include <string.h>

uint64_t bits_of(double v) {
    uint64_t u;
    memcpy(&u, &v, sizeof u);
    return u;
}

uint64_t bits_hash(const double* values, int n) {
    uint64_t h = 14695981039346656037ull;
    for (int i = 0; i < n; i++) {
        uint64_t u = bits_of(values[i]);
        for (int byte = 0; byte < 8; byte++) {
            h ^= (u >> (8 * byte)) & 0xffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

#include "harness/options.h"
#include "support/random.h"

RandomStream* shared_stream_after(int draws) {
    RandomStream* r = random_new(SHARED_SEED);
    for (int i = 0; i < draws; i++) {
        random_next(r);
    }
    return r;
}

#include "measure/measure.h"

double run_measurement(Routine routine, RandomStream* shared) {
    switch (routine) {
    case FFT:
        return measure_fft(1024, 0.0, shared);
    case SOR:
        return measure_sor(100, 0.0, shared);
    case MONTECARLO:
        return measure_montecarlo(0.0, shared);
    case SPARSE:
        return measure_sparse(1000, 5000, 0.0, shared);
    case LU:
        return measure_lu(100, 0.0, shared);
    }
    return 0.0;
}
