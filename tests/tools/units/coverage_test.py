#!/usr/bin/python3
"""The coverage of the compare command's interval (veltrix2.stats), by a
seeded simulation: over 2000 draws of both sides from known distributions,
the 95 % interval of the ratio of medians holds the true ratio 93 % to
97 % of the time (binomial spread at 2000 draws: 0.5 %)."""
import os
import sys
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                                os.pardir, "tools"))
from veltrix2 import stats  # noqa: E402


class Coverage(unittest.TestCase):
    def test_the_interval_holds_the_true_ratio_95_times_in_100(self) -> None:
        import numpy as np
        rng = np.random.default_rng(44)
        # Samples a side, and a draw of A and of B; the true ratio of medians.
        cases = [
            ("normal, 10 a side", lambda: rng.normal(100.0, 2.0, 10),
             lambda: rng.normal(105.0, 2.1, 10), 1.05),
            ("log-normal, 20 a side", lambda: 100.0 * np.exp(rng.normal(0.0, 0.03, 20)),
             lambda: 95.0 * np.exp(rng.normal(0.0, 0.03, 20)), 0.95),
        ]
        for name, draw_a, draw_b, truth in cases:
            with self.subTest(name):
                held = 0
                for _ in range(2000):
                    interval = stats.ratio_interval(list(draw_a()), list(draw_b()))
                    assert interval is not None
                    held += interval[0] <= truth <= interval[1]
                self.assertTrue(0.93 <= held / 2000 <= 0.97, held / 2000)


if __name__ == "__main__":
    unittest.main()
