// Prints, for each count of samples n from 1 to 1000, the lower rank of
// the 95 % interval of the median and its coverage as this build computes
// them ("n l coverage", the coverage to 17 digits; l is 0 where there is no
// interval), for the comparison with SciPy's binomial distribution
// (tests/tools/interval_test.py). Not a test itself.
#include "harness/statistics.h"

#include <stdio.h>

int main() {
    for (int n = 1; n <= 1000; n++) {
        int l = statistics_interval_rank(n);
        printf("%d %d %.17g\n", n, l, l > 0 ? statistics_interval_coverage(n, l) : 0.0);
    }
    return 0;
}
