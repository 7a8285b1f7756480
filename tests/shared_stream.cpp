#include "shared_stream.h"

#include "support/random.h"

RandomStream* shared_stream_after(long draws) {
    RandomStream* r = random_new(SHARED_SEED);
    for (long i = 0; i < draws; i++) {
        random_next(r);
    }
    return r;
}
