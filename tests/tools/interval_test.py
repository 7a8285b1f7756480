"""The order-statistic interval of the median against SciPy's binomial
distribution: for every count of samples from 1 to 1000, the program's lower
rank is the largest l with P(B <= l - 1) <= 0.025 for B binomial (n, 1/2)
(none below six samples), and its coverage is 1 - 2 P(B <= l - 1)."""
import os
import subprocess
import sys
import unittest

import numpy
from scipy.stats import binom

PRINT_RANKS = ""
EMULATOR = os.environ.get("VELTRIX2_EMULATOR", "").split()


def reference_rank(n: int) -> int:
    """The largest l >= 1 whose tail P(B <= l - 1) is at most 0.025, or 0."""
    tails = binom.cdf(numpy.arange(n), n, 0.5)
    return int(numpy.count_nonzero(tails <= 0.025))


class Interval(unittest.TestCase):
    def test_ranks_and_coverage_are_the_binomials(self) -> None:
        out = subprocess.run([*EMULATOR, PRINT_RANKS], check=True, capture_output=True, text=True).stdout
        rows = [line.split() for line in out.splitlines()]
        self.assertEqual([int(r[0]) for r in rows], list(range(1, 1001)))
        for n_text, l_text, coverage_text in rows:
            n, l, coverage = int(n_text), int(l_text), float(coverage_text)
            with self.subTest(n=n):
                self.assertEqual(l, reference_rank(n))
                if l == 0:
                    continue
                expected = 1.0 - 2.0 * float(binom.cdf(l - 1, n, 0.5))
                self.assertGreaterEqual(coverage, 0.95)
                self.assertAlmostEqual(coverage, expected, delta=1e-12)
                # One rank further in would fall short of 95 %.
                self.assertLess(1.0 - 2.0 * float(binom.cdf(l, n, 0.5)), 0.95)
        self.assertEqual(reference_rank(5), 0)
        self.assertEqual(dict((int(r[0]), int(r[1])) for r in rows)[6], 1)


if __name__ == "__main__":
    PRINT_RANKS = sys.argv.pop(1)
    unittest.main()
