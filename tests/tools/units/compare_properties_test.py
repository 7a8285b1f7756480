#!/usr/bin/python3
"""What the compare command's statistics promise, through the functions the
command uses (veltrix2.stats.compare_samples, veltrix2.comparison): a set
against itself is never faster or slower (stats_test.py); multiplying every sample of B by
c multiplies the ratio and both ends of its interval by c, and moves no
verdict toward slower for c > 1 (toward faster for c < 1); multiplying both
sides by c changes no verdict; a selection's samples are exactly the
repetitions of the runs a plain reading of the records gives. And the
interval's coverage, by a seeded simulation: over 2000 draws from known
distributions the 95 % interval holds the true ratio of medians 93 % to
97 % of the time."""
import unittest
from typing import Any

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2 import comparison, stats
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE, ROWS

# From slower to faster; unsure stands apart.
ORDER = {"slower": 0, "no change": 1, "faster": 2}

# Rates spread wide, and rates from a few hundredths, many of them tied.
samples = st.one_of(st.lists(support.rates(), min_size=0, max_size=12),
                    st.lists(support.rates(100, 106), min_size=0, max_size=12))
factors = st.sampled_from([1e-3, 0.37, 0.5, 0.9, 0.999, 1.001, 1.1, 1.9, 2.0, 7.25, 1e3])


def close(x: float, y: float) -> bool:
    return abs(x - y) <= 1e-12 * abs(y)


class Properties(unittest.TestCase):
    @given(samples, samples, factors)
    def test_scaling_b_scales_the_ratio_and_its_interval(self, a: list[float], b: list[float],
                                                         c: float) -> None:
        plain = stats.compare_samples("FFT", a, b)
        scaled = stats.compare_samples("FFT", a, [x * c for x in b])
        self.assertEqual(scaled.ratio is None, plain.ratio is None)
        if plain.ratio is not None and scaled.ratio is not None:
            self.assertTrue(close(scaled.ratio, plain.ratio * c), (scaled.ratio, plain.ratio))
        self.assertEqual(scaled.interval is None, plain.interval is None)
        if plain.interval is not None and scaled.interval is not None:
            for s, p in zip(scaled.interval, plain.interval):
                self.assertTrue(close(s, p * c), (scaled.interval, plain.interval))
        if plain.verdict == "unsure":
            self.assertEqual(scaled.verdict, "unsure")
        elif c > 1:
            self.assertGreaterEqual(ORDER[scaled.verdict], ORDER[plain.verdict])
        else:
            self.assertLessEqual(ORDER[scaled.verdict], ORDER[plain.verdict])

    @given(samples, samples, factors)
    def test_scaling_both_sides_changes_no_verdict(self, a: list[float], b: list[float],
                                                   c: float) -> None:
        plain = stats.compare_samples("SOR", a, b)
        scaled = stats.compare_samples("SOR", [x * c for x in a], [x * c for x in b])
        self.assertEqual(scaled.verdict, plain.verdict)


# A run as the plain reading sees it: its host, its repetitions' rates (one a
# kernel, in the run order) and whether its answers were right.
runs = st.lists(st.tuples(st.sampled_from(["a", "b"]), st.integers(1, 4), st.booleans(),
                          st.integers(0, 1000)),
                min_size=1, max_size=6)


class Selections(unittest.TestCase):
    @given(runs, st.sampled_from([["host:a"], ["host:b"], [], ["1,3"], ["2-4", "host:a"]]))
    def test_a_selections_samples_are_its_runs_repetitions(self, specs: list[Any],
                                                           words: list[str]) -> None:
        records = [support.record(seed=seed, host=host, repetitions=repetitions, when=i,
                                  wrong=() if right else ("LU",))
                   for i, (host, repetitions, right, seed) in enumerate(specs)]
        con = support.memory_store()
        try:
            ids = support.store_runs(con, records)
            chosen = []
            for run_id, r in zip(ids, records):
                host_terms = [w[5:] for w in words if w.startswith("host:")]
                id_terms = [w for w in words if not w.startswith("host:")]
                in_ids = not id_terms or any(
                    int(p.partition("-")[0]) <= run_id <= int(p.partition("-")[2] or p.partition("-")[0])
                    for w in id_terms for p in w.split(","))
                if in_ids and (not host_terms or r["machine"]["host"] in host_terms):
                    chosen.append(r)
            if not chosen:
                with self.assertRaises(Failure):
                    comparison.selection_samples(con, words)
                return
            side = comparison.selection_samples(con, words)
        finally:
            con.close()
        expected: dict[str, list[float]] = {k: [] for k in ROWS}
        for r in chosen:
            for k in r["kernels"]:
                expected[k["name"]] += [s["rate_mflops"] for s in k["samples"]]
            if r["composite_mflops"] is not None:
                for rep in range(r["repetitions"]):
                    total = 0.0
                    for k in r["kernels"]:
                        total += k["samples"][rep]["rate_mflops"]
                    expected[COMPOSITE].append(total / 5)
        self.assertEqual(sorted(side.samples), sorted(ROWS))
        for row in ROWS:
            self.assertEqual(sorted(side.samples[row]), sorted(expected[row]), row)
        self.assertEqual(len(side.runs), len(chosen))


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
