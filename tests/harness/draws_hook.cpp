// A test-only hook around the generator's vector and matrix draws, linked in
// with -Wl,--wrap on their (mangled) names: each call made from the library
// is passed on and then written on standard error as one line, "draws: " and
// the rows, the row length and an FNV-1a digest of every value drawn, so a
// test can see which inputs each problem was built from and in what order.
#include "support/digest.h"
#include "support/random.h"

#include <stdio.h>

extern "C" {
double* __real__Z17random_new_vectoriP12RandomStream(int n, RandomStream* r);
RowMatrix __real__Z17random_new_matrixiiP12RandomStream(int m, int n, RandomStream* r);
}

static void draws_log(const double* const* rows, int m, int n) {
    uint64_t h = DIGEST_START;
    for (int i = 0; i < m; i++) {
        h = digest_doubles(h, rows[i], n);
    }
    fprintf(stderr, "draws: %d x %d %016llx\n", m, n, (unsigned long long)h);
}

extern "C" double* __wrap__Z17random_new_vectoriP12RandomStream(int n, RandomStream* r) {
    double* v = __real__Z17random_new_vectoriP12RandomStream(n, r);
    if (v != nullptr) {
        draws_log(&v, 1, n);
    }
    return v;
}

extern "C" RowMatrix __wrap__Z17random_new_matrixiiP12RandomStream(int m, int n, RandomStream* r) {
    RowMatrix a = __real__Z17random_new_matrixiiP12RandomStream(m, n, r);
    if (a != nullptr) {
        draws_log(a, m, n);
    }
    return a;
}
