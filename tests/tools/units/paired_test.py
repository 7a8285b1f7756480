#!/usr/bin/python3
"""The paired verdict (veltrix2.paired) against answers computed here
another way: the signed-rank test's p value from every sign of the
differences, the interval from its definition (the ratios it does not
reject), its coverage over many draws; and its properties: a set against
itself is no change, scaling both sides or any one round changes nothing,
swapping the sides mirrors the verdict, too few pairs are unsure."""
import itertools
import math
import random
import unittest

import support
from hypothesis import given
from hypothesis import strategies as st

from veltrix2 import paired


def exact_p(d: list[float]) -> float:
    """The two-sided signed-rank p value of D (no zeros, no ties) from all
    2^n signs."""
    ranks: dict[float, int] = {x: i + 1 for i, x in enumerate(sorted(abs(x) for x in d))}
    observed = sum(ranks[abs(x)] for x in d if x > 0)
    sums = [sum(r for r, s in zip(ranks.values(), signs) if s) for signs in
            itertools.product((0, 1), repeat=len(d))]
    below = sum(t <= observed for t in sums) / len(sums)
    above = sum(t >= observed for t in sums) / len(sums)
    return min(1.0, 2 * min(below, above))


def rejects(d: list[float], shift: float, alpha: float) -> bool:
    """True when the exact signed-rank test rejects, at ALPHA, that D's
    centre is SHIFT."""
    return exact_p([x - shift for x in d]) <= alpha


class Verdicts(unittest.TestCase):
    def test_p_value_against_every_sign(self) -> None:
        rng = random.Random(5)
        for n in (1, 2, 5, 6, 9, 11):
            for _ in range(5):
                d = [rng.gauss(0.3, 1) for _ in range(n)]
                got = paired.signed_rank_p(d)
                assert got is not None
                self.assertAlmostEqual(got, exact_p(d), delta=1e-12)

    def test_ties_and_zeros(self) -> None:
        # Zeros are left out; the tied magnitudes share their ranks: 1.5,
        # 1.5, 3.5, 3.5, counted in halves, over the 16 ways to sign them.
        d = [0.0, 0.1, -0.1, 0.2, 0.2, 0.0]
        halves = [3, 3, 7, 7]
        sums = [sum(h for h, s in zip(halves, signs) if s) for signs in itertools.product((0, 1), repeat=4)]
        observed = 3 + 7 + 7
        expected = min(1.0, 2 * min(sum(t <= observed for t in sums), sum(t >= observed for t in sums)) / 16)
        self.assertEqual(paired.signed_rank_p(d), expected)
        self.assertIsNone(paired.signed_rank_p([0.0, 0.0]))

    def test_interval_is_the_shifts_the_test_does_not_reject(self) -> None:
        rng = random.Random(8)
        for n, alpha in ((6, 0.05), (9, 0.05), (9, 0.05 / 6), (12, 0.01)):
            base = [rng.uniform(50, 150) for _ in range(n)]
            cand = [b * math.exp(rng.gauss(-0.05, 0.03)) for b in base]
            v = paired.paired_verdict(base, cand, alpha)
            assert v.interval is not None
            low, high = (math.log(x) for x in v.interval)
            d = paired.log_ratios(base, cand)
            # Just inside the bounds the test keeps the shift; just outside
            # it rejects it.
            span = high - low
            self.assertFalse(rejects(d, low + span * 1e-6, alpha), (n, alpha))
            self.assertFalse(rejects(d, high - span * 1e-6, alpha), (n, alpha))
            self.assertTrue(rejects(d, low - span * 1e-3 - 1e-9, alpha), (n, alpha))
            self.assertTrue(rejects(d, high + span * 1e-3 + 1e-9, alpha), (n, alpha))

    def test_verdicts_of_small_cases(self) -> None:
        cases: list[tuple[list[float], list[float], float, str]] = [  # base, candidate, alpha, verdict
            ([100] * 9, [90, 91, 89, 92, 90, 90.5, 89.5, 91.5, 88], 0.05 / 6, "slower"),
            ([100] * 9, [110, 111, 109, 112, 110, 110.5, 109.5, 111.5, 108], 0.05 / 6, "faster"),
            ([100] * 9, [90, 110, 95, 105, 99, 101, 100, 98, 102], 0.05, "no change"),
            ([100] * 6, [90, 91, 89, 92, 90, 88], 0.05, "slower"),
            ([100] * 5, [50, 51, 52, 53, 54], 0.05, "unsure"),
            ([100] * 7, [50, 51, 52, 53, 54, 55, 56], 0.05 / 6, "unsure"),
            # A pair without a positive rate is left out: eight pairs are too few at 0.05 / 12.
            ([100.0] * 8 + [0.0], [90.0] * 9, 0.05 / 12, "unsure"),
        ]
        for base, cand, alpha, verdict in cases:
            with self.subTest(cand=cand, alpha=alpha):
                v = paired.paired_verdict(base, cand, alpha)
                self.assertEqual(v.verdict, verdict, v)
                self.assertEqual(v.reason != "", verdict == "unsure", v)
        self.assertEqual(paired.paired_verdict([100] * 5, [50] * 5, 0.05).reason, "5 pairs, at least 6 needed")

    def test_fewest_pairs(self) -> None:
        for alpha, n in ((0.05, 6), (0.05 / 6, 8), (0.05 / 12, 9), (0.01, 8)):
            self.assertEqual(paired.min_pairs(alpha), n, alpha)
            ratios = [1 - 0.01 * (i + 1) for i in range(n)]
            self.assertEqual(paired.paired_verdict([1.0] * n, ratios, alpha).verdict, "slower")
            self.assertEqual(paired.paired_verdict([1.0] * (n - 1), ratios[:-1], alpha).verdict, "unsure")

    def test_the_interval_covers_the_true_ratio_as_often_as_it_says(self) -> None:
        rng = random.Random(11)
        draws, missed = 2000, 0
        for _ in range(draws):
            base = [rng.uniform(80, 120) for _ in range(9)]
            cand = [b * 0.9 * math.exp(rng.gauss(0, 0.02) + rng.uniform(-0.01, 0.01)) for b in base]
            v = paired.paired_verdict(base, cand, 0.05)
            assert v.interval is not None
            missed += not (v.interval[0] <= 0.9 <= v.interval[1])
        # At most 5 %, and 10 / 512 * 2 of it exactly for nine pairs: 3.9 %.
        self.assertLess(missed / draws, 0.055)
        self.assertGreater(missed / draws, 0.02)


rounds = st.lists(st.tuples(support.rates(100, 10 ** 7), support.rates(100, 10 ** 7)), min_size=0, max_size=14)


class Properties(unittest.TestCase):
    @given(st.lists(support.rates(100, 10 ** 7), min_size=0, max_size=14))
    def test_a_set_against_itself_is_no_change(self, base: list[float]) -> None:
        v = paired.paired_verdict(base, base)
        self.assertIn(v.verdict, ("no change", "unsure"))
        if v.interval is not None:
            self.assertEqual(v.interval, (1.0, 1.0))

    @given(rounds, st.sampled_from([0.5, 1024.0]), st.lists(st.sampled_from([0.25, 1.0, 4.0]), min_size=14,
                                                            max_size=14))
    def test_scaling_both_sides_or_any_round_changes_nothing(self, pairs: list[tuple[float, float]],
                                                             k: float, per_round: list[float]) -> None:
        # Powers of two keep every ratio's bits, so the verdicts are equal to the last bit.
        base, cand = [b for b, _ in pairs], [c for _, c in pairs]
        v = paired.paired_verdict(base, cand, 0.05)
        for f in ([k] * len(pairs), per_round[:len(pairs)]):
            w = paired.paired_verdict([b * x for b, x in zip(base, f)], [c * x for c, x in zip(cand, f)], 0.05)
            self.assertEqual(w, v)

    @given(rounds)
    def test_scaling_by_any_factor_changes_no_verdict(self, pairs: list[tuple[float, float]]) -> None:
        base, cand = [b for b, _ in pairs], [c for _, c in pairs]
        v = paired.paired_verdict(base, cand, 0.05)
        w = paired.paired_verdict([b * 3.1 for b in base], [c * 3.1 for c in cand], 0.05)
        if v.interval is None or min(abs(math.log(x)) for x in v.interval) > 1e-9:
            self.assertEqual(w.verdict, v.verdict)

    @given(rounds)
    def test_swapping_the_sides_mirrors_the_verdict(self, pairs: list[tuple[float, float]]) -> None:
        base, cand = [b for b, _ in pairs], [c for _, c in pairs]
        v = paired.paired_verdict(base, cand, 0.05)
        w = paired.paired_verdict(cand, base, 0.05)
        mirror = {"slower": "faster", "faster": "slower"}
        self.assertEqual(w.verdict, mirror.get(v.verdict, v.verdict))
        self.assertEqual(w.p, v.p)
        if v.interval is not None and w.interval is not None:
            self.assertAlmostEqual(w.interval[0], 1 / v.interval[1], delta=1e-9 * w.interval[0])


if __name__ == "__main__":
    unittest.main()
