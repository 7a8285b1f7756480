#!/usr/bin/python3
"""The pieces of veltrix2-bisect (veltrix2.bisect) that need no build: the
verdict of its rounds from the paired module's, its threshold, and its
properties (the same rates give no change, scaling both sides
changes nothing, swapping them inverts the ratio); the kernel's names; and
--cmake-arg values that start with a dash."""
import unittest

import support
from hypothesis import given
from hypothesis import strategies as st
from veltrix2 import paired
from veltrix2.bisect import Verdict, joined, judge_rounds, kernel_name
from veltrix2.frame import Failure
from veltrix2.kernels import COMPOSITE

# Rates from 100 to 10000 Mflops, as records hold them.
rate = support.rates(10000, 1000000)


class Paired(unittest.TestCase):
    def test_ratio_and_interval_are_the_paired_modules(self) -> None:
        base = [100.0, 102.0, 98.0, 101.0, 99.0, 100.5, 99.5]
        cand = [90.0, 93.0, 87.0, 91.5, 89.0, 90.2, 89.9]
        v = judge_rounds(base, cand, 3.0)
        p = paired.paired_verdict(base, cand)
        assert p.ratio is not None and p.interval is not None
        self.assertEqual(v, Verdict(p.ratio, p.interval[0], p.interval[1], "slower"))

    def test_slower_needs_the_interval_below_1_and_the_ratio_past_the_threshold(self) -> None:
        cases: list[tuple[list[float], float, str]] = [  # candidate rates against 100 each round, threshold, verdict
            ([90, 91, 89, 90, 90.5, 89.5], 3.0, "slower"),
            ([90, 91, 89, 90, 90.5, 89.5], 10.5, "no change"),      # 10 % slower, not more than 10.5
            ([98, 98.2, 97.8, 98, 98.1, 97.9], 3.0, "no change"),   # sure, but within 3 %
            ([98, 98.2, 97.8, 98, 98.1, 97.9], 0.0, "slower"),
            ([60, 140, 60, 140, 60, 140], 3.0, "no change"),        # an interval across 1
            ([110, 111, 109, 110, 110.5, 109.5], 0.0, "no change"), # faster is no slowdown
            ([100, 100, 100, 100, 100, 100], 0.0, "no change"),
            ([90, 91, 89, 90, 90.5, 130], 3.0, "no change"),        # one round not slower
        ]
        for cand, threshold, verdict in cases:
            with self.subTest(cand=cand, threshold=threshold):
                self.assertEqual(judge_rounds([100.0] * len(cand), cand, threshold).verdict, verdict)

    def test_too_few_rounds_for_an_interval_are_refused(self) -> None:
        for base, cand in (([1.0] * 5, [0.5] * 5), ([1.0] * 6, [0.5] * 5 + [0.0]), ([1.0], [1.0])):
            with self.subTest(base=base, cand=cand), self.assertRaises(ValueError):
                judge_rounds(base, cand, 3.0)

    @given(st.lists(rate, min_size=6, max_size=12))
    def test_the_same_rates_are_no_change(self, base: list[float]) -> None:
        self.assertEqual(judge_rounds(base, base, 0.0), Verdict(1.0, 1.0, 1.0, "no change"))

    @given(st.lists(rate, min_size=6, max_size=12), st.data(), st.sampled_from([0.001, 3.0, 1000.0]))
    def test_scaling_both_sides_changes_nothing(self, base: list[float], data: st.DataObject, k: float) -> None:
        cand = data.draw(st.lists(rate, min_size=len(base), max_size=len(base)))
        v = judge_rounds(base, cand, 3.0)
        w = judge_rounds([k * b for b in base], [k * c for c in cand], 3.0)
        self.assertEqual(v.verdict, w.verdict)
        for x, y in zip(v[:3], w[:3]):
            self.assertAlmostEqual(x, y, delta=1e-9 * x)
        swapped = judge_rounds(cand, base, 3.0)
        self.assertAlmostEqual(swapped.ratio * v.ratio, 1.0, delta=1e-9)
        self.assertAlmostEqual(swapped.low * v.high, 1.0, delta=1e-9)


class Words(unittest.TestCase):
    def test_kernel_names(self) -> None:
        cases = [(None, COMPOSITE), ("composite", COMPOSITE), ("COMPOSITE", COMPOSITE), ("lu", "LU"),
                 ("LU", "LU"), ("fft", "FFT"), ("sor", "SOR"), ("montecarlo", "MonteCarlo"),
                 ("sparse", "Sparse matmult"), ("Sparse matmult", "Sparse matmult")]
        for word, name in cases:
            with self.subTest(word=word):
                self.assertEqual(kernel_name(word), name)
        for word in ("", "L", "lux", "sparse matmul", "\x1b[31m"):
            with self.subTest(word=word), self.assertRaises(Failure) as e:
                kernel_name(word)
            self.assertNotIn("\x1b", str(e.exception))

    def test_cmake_args_may_start_with_a_dash(self) -> None:
        cases = [
            (["a", "b", "--cmake-arg", "-DX=1", "--cmake-arg", "-G", "--runs", "3"],
             ["a", "b", "--cmake-arg=-DX=1", "--cmake-arg=-G", "--runs", "3"]),
            (["--cmake-arg"], ["--cmake-arg"]),
            (["--", "--cmake-arg", "-D"], ["--", "--cmake-arg", "-D"]),
            (["--cmake-arg=-DY"], ["--cmake-arg=-DY"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.assertEqual(joined(args), expected)


if __name__ == "__main__":
    unittest.main()
