#!/usr/bin/python3
"""The change-point detector of the history of runs, imported: what it finds
in series whose answer is known, how it treats outliers and left-out runs,
the regression rule of CI, bad input, and properties (scaling, reversal,
weights, prefixes). Every random series comes from a fixed seed, and
hypothesis runs derandomized, so a run's outcome never varies.

    tests/tools/changepoints_test.py
"""
import math
import os
import sys
import unittest
from typing import Dict, List, Optional, Sequence, Tuple

import numpy as np
from hypothesis import given, settings, strategies as st

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "tools"))
from veltrix2 import changepoints as cp  # noqa: E402

SETTINGS = settings(derandomize=True, database=None, deadline=None, max_examples=60)


def noisy(levels: Sequence[float], cv: float, seed: int) -> List[float]:
    """Each level times 1 + cv e, e standard normal from SEED (by NumPy's
    RandomState, whose numbers are the same in every version)."""
    e = np.random.RandomState(seed).standard_normal(len(levels))
    return [float(v) for v in np.asarray(levels) * (1.0 + cv * e)]


def steps(*parts: Tuple[int, float]) -> List[float]:
    """Levels: COUNT runs at LEVEL for each (count, level)."""
    out: List[float] = []
    for count, level in parts:
        out += [level] * count
    return out


def wiggle(levels: Sequence[float], size: float = 1e-3) -> List[float]:
    """Levels with an alternating noise of relative SIZE, which holds no
    step of its own and reads the same reversed."""
    n = len(levels)
    return [v * (1.0 + size * (1 if min(i, n - 1 - i) % 2 else -1)) for i, v in enumerate(levels)]


def where(changes: cp.Changes) -> List[Tuple[int, int, str]]:
    return [(p.before, p.after, p.direction) for p in changes.points]


class KnownAnswers(unittest.TestCase):
    def test_constant_series_have_no_change(self) -> None:
        for length in (0, 1, 2, 3, 9, 10, 50, 2000):
            for value in (1e-300, 1.0, 1234.5, 1e300):
                with self.subTest(length=length, value=value):
                    found = cp.detect([value] * length)
                    self.assertEqual(found.points, ())
                    self.assertEqual(found.left_out, ())
                    self.assertEqual(found.noise, 0.0)

    def test_a_step_is_found_between_the_right_runs(self) -> None:
        # (runs before, runs after, ratio, cv, seed): from the smallest
        # segments allowed to long ones, slower and faster.
        cases = [
            (30, 20, 0.90, 0.01, 1),
            (30, 20, 1.10, 0.01, 2),
            (5, 5, 0.80, 0.005, 3),
            (cp.MIN_RUNS, 40, 0.95, 0.002, 4),
            (40, cp.MIN_RUNS, 0.95, 0.002, 5),
            (12, 12, 2.0, 0.03, 7),
        ]
        for before, after, ratio, cv, seed in cases:
            with self.subTest(before=before, after=after, ratio=ratio):
                values = noisy(steps((before, 1000.0), (after, 1000.0 * ratio)), cv, seed)
                found = cp.detect(values)
                # A clean run is left out now and then (one in a thousand):
                # the change point then lies between the kept runs around it.
                self.assertLessEqual(len(found.left_out), 1)
                kept = [i for i in range(before + after) if i not in found.left_out]
                last = max(i for i in kept if i < before)
                first = min(i for i in kept if i >= before)
                self.assertEqual(where(found), [(last, first, "slower" if ratio < 1 else "faster")])
                point = found.points[0]
                self.assertEqual(point.runs_before + point.runs_after, len(kept))
                self.assertEqual(point.runs_after, len([i for i in kept if i >= before]))
                self.assertLess(point.low, ratio)
                self.assertGreater(point.high, ratio)
                self.assertLess(point.significance, cp.ALPHA)

    def test_a_change_moves_to_its_place_as_runs_come(self) -> None:
        # A 1.5 % step at 1 % CV, first reported a run late; with 40 runs
        # after it, it is placed where it is.
        values = noisy(steps((30, 1000.0), (40, 985.0)), 0.01, 81)
        first = next(n for n in range(31, 71) if cp.detect(values[:n]).points)
        self.assertEqual(where(cp.detect(values[:first])), [(30, 31, "slower")])
        self.assertEqual(where(cp.detect(values)), [(29, 30, "slower")])

    def test_a_step_in_a_long_series_is_found_at_its_place(self) -> None:
        # Long step-free stretches hold a false change point now and then
        # (about one in a thousand runs); the step is among those found.
        values = noisy(steps((200, 1000.0), (300, 970.0)), 0.003, 6)
        found = cp.detect(values)
        self.assertIn((199, 200, "slower"), where(found))

    def test_the_ratio_is_that_of_the_medians(self) -> None:
        # Exact levels with an odd run out on each side: the medians are
        # the levels.
        values = [100.0, 100.0, 103.0, 100.0, 97.0, 100.0, 100.0,
                  80.0, 80.0, 82.0, 80.0, 79.0, 80.0, 80.0]
        found = cp.detect(values)
        self.assertEqual(where(found), [(6, 7, "slower")])
        self.assertAlmostEqual(found.points[0].ratio, 0.8, delta=1e-12)

    def test_several_steps_each_found(self) -> None:
        levels = steps((40, 1000.0), (30, 900.0), (25, 990.0), (40, 1200.0))
        found = cp.detect(noisy(levels, 0.01, 11))
        self.assertEqual(where(found), [(39, 40, "slower"), (69, 70, "faster"), (94, 95, "faster")])
        for point, ratio in zip(found.points, (0.9, 1.1, 1200.0 / 990.0)):
            self.assertLess(point.low, ratio)
            self.assertGreater(point.high, ratio)

    def test_step_free_noise_rarely_shows_a_change(self) -> None:
        # The level of each test is set so that about 1 history of 50 runs
        # in 100 raises a false slowdown when checked after every run
        # (bench/history_power.py); the whole series at once, in either
        # direction, shows a few in 100. 400 fixed histories: at most 16.
        false = sum(1 for seed in range(400)
                    if cp.detect(noisy([1000.0] * 50, 0.01, 1000 + seed)).points)
        self.assertLessEqual(false, 16)

    def test_a_step_smaller_than_the_smallest_that_counts_is_no_change(self) -> None:
        # Noise of 0.05 %: steps of 0.5 and 0.9 % are sure, and smaller than
        # MIN_STEP; 1.2 % is not. Without the floor, each is found.
        for ratio, found in ((0.995, False), (1.005, False), (0.991, False), (1.009, False), (0.988, True),
                             (1.012, True)):
            with self.subTest(ratio=ratio):
                values = noisy([1000.0] * 30 + [1000.0 * ratio] * 20, 0.0005, 11)
                points = cp.detect(values).points
                self.assertEqual([(p.before, p.after) for p in points], [(29, 30)] if found else [])
                floorless = cp.detect(values, min_step=0.0).points
                self.assertEqual([(p.before, p.after) for p in floorless], [(29, 30)])
                self.assertEqual(len(cp.detect(values, min_step=0.02).points), 0)

    def test_a_change_is_as_large_as_its_medians_say(self) -> None:
        # FFT's rates (Mflops) in the first 59 real runs of one build: runs 4
        # and 5 are 2 % fast and agree with their neighbours at this noise,
        # so the first five runs' mean is 1.1 % above the later runs', their
        # median 0.6 %; the size of a change is its medians' ratio, within
        # the floor.
        values = [2554.8, 2540.9, 2555.4, 2705.5, 2594.3, 2606.9, 2544.9, 2530.0, 2546.8, 2551.6,
                  2544.6, 2546.9, 2530.1, 2546.0, 2549.6, 2533.9, 2548.7, 2546.9, 2540.9, 2553.7,
                  2535.0, 2538.3, 2533.7, 2547.5, 2542.8, 2449.8, 2527.9, 2537.2, 2544.2, 2528.9,
                  2486.3, 2518.2, 2511.6, 2542.6, 2537.3, 2524.2, 2539.2, 2440.4, 2539.5, 2546.6,
                  2544.4, 2440.2, 2538.9, 2538.8, 2543.6, 2535.3, 2540.2, 2541.8, 2546.5, 2540.8,
                  2534.7, 2545.5, 2538.1, 2546.1, 2539.5, 2390.8, 2528.9, 2542.4, 2548.1]
        self.assertEqual(cp.detect(values).points, ())
        # The same first runs before a real 2 % step: found.
        later = [v * 0.98 for v in values[6:]]
        self.assertEqual(where(cp.detect(values[:6] + later)), [(5, 6, "slower")])

    def test_a_change_is_found_only_where_a_passing_split_clears_the_floor(self) -> None:
        # 0.3 % noise with a few runs 2 % off: from run 30 on, splits pass
        # the t test and the means' floor, but none of them has medians
        # 1 % apart; the best split with all the runs (after run 5) has
        # them 1.07 % apart. Found on the means and sized on the medians,
        # it would be a change.
        values = [1000.3, 1006.6, 1003.7, 1004.7, 980.8, 998.1, 1006.6, 1015.1, 1012.6, 1012.9,
                  1015.1, 1012.3, 1012.0, 1018.4, 1014.7, 1006.6, 1007.9, 1010.6, 1008.5, 1013.1,
                  1012.8, 1012.2, 1017.8, 1007.1, 1033.6, 1011.4, 987.6, 1015.3, 1009.4, 1017.0,
                  1015.9, 1016.7, 1006.3, 1017.6, 1012.3, 1008.8, 1029.8, 1017.2]
        self.assertEqual(cp.detect(values).points, ())

    def test_a_change_that_later_runs_shrink_below_the_floor_is_dropped(self) -> None:
        # 8 runs 1.5 % slow are a change once they are in; 40 more runs
        # 0.6 % slow leave the first change 0.6 % and a second one of 0.9 %
        # (both within the floor), so neither is reported.
        values = noisy(steps((30, 1000.0), (8, 985.0), (40, 994.0)), 0.001, 80)
        self.assertEqual(where(cp.detect(values[:40])), [(29, 30, "slower")])
        self.assertEqual(where(cp.detect(values)), [])

    def test_noise_is_the_pooled_spread_within_segments(self) -> None:
        values = noisy(steps((1000, 1000.0), (1000, 1300.0)), 0.02, 21)
        found = cp.detect(values)
        self.assertIn((999, 1000, "faster"), where(found))
        # The standard deviation of log(1 + 0.02 e) is 0.02 within 0.1 %;
        # 2000 runs estimate it within a few percent.
        self.assertAlmostEqual(found.noise, 0.02, delta=0.02 * 0.06)

    def test_interval_covers_the_true_ratio_about_95_in_100(self) -> None:
        covered = 0
        trials = 300
        for seed in range(trials):
            values = noisy(steps((30, 1000.0), (20, 950.0)), 0.01, 5000 + seed)
            point = cp.detect(values).points[-1]
            covered += point.low < 0.95 < point.high
        # Nominal 95 %; 300 trials have a binomial spread of 1.3 %.
        self.assertGreaterEqual(covered / trials, 0.91)
        self.assertLessEqual(covered / trials, 0.99)


class Outliers(unittest.TestCase):
    def test_runs_slowed_alone_or_in_pairs_are_left_out(self) -> None:
        # (the slow runs' indexes and slowness) in 40 runs of 1 % noise
        cases = [([17], [0.8]), ([0], [0.7]), ([39], [0.85]), ([12, 13], [0.8, 0.82]),
                 ([5, 20, 33], [0.9, 0.7, 0.75]), ([10, 12], [0.75, 0.8])]
        for slow, factors in cases:
            with self.subTest(slow=slow):
                values = noisy([1000.0] * 40, 0.01, 31)
                for i, f in zip(slow, factors):
                    values[i] *= f
                found = cp.detect(values)
                self.assertEqual(found.points, ())
                self.assertEqual(found.left_out, tuple(slow))

    def test_three_runs_of_a_level_stay(self) -> None:
        values = wiggle(steps((20, 100.0), (3, 80.0), (20, 100.0)))
        self.assertEqual(cp.detect(values).left_out, ())

    def test_outliers_do_not_move_a_step(self) -> None:
        values = noisy(steps((30, 1000.0), (20, 900.0)), 0.01, 41)
        for i, f in ((8, 0.7), (29, 0.75), (31, 0.7), (44, 0.8)):
            values[i] *= f
        found = cp.detect(values)
        self.assertEqual(where(found), [(28, 30, "slower")])
        self.assertEqual(found.left_out, (8, 29, 31, 44))
        self.assertLess(found.points[0].low, 0.9)
        self.assertGreater(found.points[0].high, 0.9)

    def test_the_newest_run_of_a_new_level_waits_for_two_more(self) -> None:
        levels = steps((30, 1000.0), (3, 800.0))
        values = wiggle(levels)
        self.assertEqual(cp.detect(values[:31]).left_out, (30,))
        self.assertEqual(cp.detect(values[:32]).left_out, (30, 31))
        self.assertEqual(cp.detect(values[:33]).left_out, ())

    def test_left_out_runs_are_not_read(self) -> None:
        values = noisy(steps((20, 1000.0), (20, 900.0)), 0.01, 51)
        weights = [1.0] * 40
        for i, bad in ((3, math.nan), (19, -5.0), (20, math.inf), (33, 0.0)):
            values[i], weights[i] = bad, 0.0
        found = cp.detect(values, weights)
        self.assertEqual(where(found), [(18, 21, "slower")])
        self.assertEqual(found.left_out, (3, 19, 20, 33))

    def test_a_light_weight_counts_for_less(self) -> None:
        # Five runs of a new level make a change point at full weight; at a
        # hundredth of a run each they barely count.
        values = noisy(steps((30, 1000.0), (5, 970.0)), 0.005, 61)
        self.assertEqual(len(cp.detect(values).points), 1)
        light = [1.0] * 30 + [0.01] * 5
        self.assertEqual(cp.detect(values, light).points, ())


class WeightsAndLength(unittest.TestCase):
    def test_quiet_runs_among_light_ones_are_no_surer_than_as_many_full_runs(self) -> None:
        # 30 disturbed runs (weight 1/4), then 8 quiet ones 3 % slower, at
        # one noise: each side has one weight, so the means are those of
        # equal weights, and the split can be no surer than with them (a
        # quiet run counted as more than a run makes it surer).
        values = noisy(steps((30, 1000.0), (8, 970.0)), 0.01, 71)
        weights = [0.25] * 30 + [1.0] * 8
        equal, weighted = cp.detect(values), cp.detect(values, weights)
        self.assertEqual(where(equal), [(29, 30, "slower")])
        self.assertEqual(where(weighted), [(29, 30, "slower")])
        self.assertGreaterEqual(weighted.points[0].significance, equal.points[0].significance)
        self.assertGreaterEqual(weighted.points[0].high - weighted.points[0].low,
                                equal.points[0].high - equal.points[0].low)

    def test_a_mean_is_as_sure_as_the_surer_model_allows_and_no_more(self) -> None:
        # (weights, the variance of their mean in units of one run's)
        cases = [([1.0] * 4, 0.25), ([2.0] * 4, 0.25), ([0.5] * 4, 0.5), ([0.01] * 5, 20.0),
                 ([1.0, 0.25], 0.8), ([2.0, 0.5], 0.68), ([1.0], 1.0)]
        for weights, variance in cases:
            with self.subTest(weights=weights):
                self.assertAlmostEqual(cp._spread(np.array(weights)), variance, delta=1e-12)

    def test_a_step_after_a_change_point_is_judged_by_its_own_segment(self) -> None:
        # The level is spent over the runs since the last change point, not
        # since the first run: a 3 % step 30 runs after a change point at
        # run 400 is found as it would be in a series of its own.
        levels = steps((400, 1000.0), (30, 900.0), (12, 873.0))
        found = 0
        for seed in range(20):
            points = where(cp.detect(noisy(levels, 0.01, 7000 + seed)))
            found += any(abs(after - 430) <= 2 for _, after, _ in points)
        self.assertGreaterEqual(found, 18)

    def test_the_level_is_spent_over_a_long_segment(self) -> None:
        runs = np.array([1, 2, 49, 50, 51, 100, 500, 5000])
        expected = [1.0, 1.0, 1.0, 1.0, (50.0 / 51.0) ** 2, 0.25, 0.01, 1e-4]
        for got, want in zip(cp.spent(runs), expected):
            self.assertAlmostEqual(float(got), want, delta=1e-12 * want)

    def test_long_step_free_series_show_a_change_no_more_often_than_short_ones(self) -> None:
        # 100 fixed series of 500 runs at 1 % CV, whole, in either
        # direction: 5 show a change point (about 2 in 100 of 50 runs, 3 to
        # 4 in 100 of 500 runs over many seeds); at the level of 50 runs a
        # test for every length, 24.
        false = sum(1 for seed in range(100) if cp.detect(noisy([1000.0] * 500, 0.01, 5000 + seed)).points)
        self.assertLessEqual(false, 10)

    def test_a_step_after_a_long_stretch_is_found_within_10_runs(self) -> None:
        # A 2 % step at 1 % CV after 400 runs, seen by 10 runs: the long
        # stretch before it makes up for the stricter level. 40 fixed
        # series: 35 show it within 2 runs of its place, as many as at the
        # level of 50 runs.
        found = 0
        for seed in range(40):
            points = where(cp.detect(noisy(steps((400, 1000.0), (10, 980.0)), 0.01, 6000 + seed)))
            found += any(abs(after - 400) <= 2 and direction == "slower" for _, after, direction in points)
        self.assertGreaterEqual(found, 32)

    def test_a_history_of_one_build_over_two_hours_shows_no_change(self) -> None:
        # 176 real runs of one build, 83 of them disturbed: LU's rates fall
        # in two clusters 7 % apart, in no order, at the same spread in
        # quiet and disturbed runs.
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "one_build_history.tsv")
        with open(path, encoding="utf-8") as f:
            lines = [line.rstrip("\n").split("\t") for line in f if not line.startswith("#")]
        head, rows = lines[0], lines[1:]
        self.assertEqual(len(rows), 176)
        weights = [float(r[1]) for r in rows]
        for column in range(2, len(head)):
            with self.subTest(row=head[column]):
                found = cp.detect([float(r[column]) for r in rows], weights)
                self.assertEqual(found.points, ())


class Regression(unittest.TestCase):
    @staticmethod
    def changes(*points: Tuple[int, float]) -> cp.Changes:
        return cp.Changes(tuple(cp.ChangePoint(before=a - 1, after=a, ratio=r, low=r * 0.99, high=r * 1.01,
                                               direction="slower" if r < 1 else "faster",
                                               significance=1e-6, runs_before=10, runs_after=10)
                                for a, r in points), (), 0.01)

    def test_the_newest_slowdown_in_the_window_past_the_threshold(self) -> None:
        # (change points as (after, ratio), runs, threshold %, window, the
        # after of the regression or None)
        cases: List[Tuple[List[Tuple[int, float]], int, float, int, Optional[int]]] = [
            ([(40, 0.95)], 50, 0.0, 10, 40),
            ([(40, 0.95)], 50, 0.0, 9, None),      # just out of the window
            ([(41, 0.95)], 50, 0.0, 9, 41),
            ([(40, 0.75)], 50, 25.0, 10, None),    # 25 % is not more than 25 %
            ([(40, 0.75)], 50, 24.9, 10, 40),
            ([(40, 1.05)], 50, 0.0, 10, None),     # faster
            ([(20, 0.9), (45, 1.05)], 50, 0.0, 30, None),   # only the newest counts
            ([(20, 1.05), (45, 0.9)], 50, 0.0, 10, 45),
            ([], 50, 0.0, 10, None),
        ]
        for points, runs, threshold, window, expected in cases:
            with self.subTest(points=points, runs=runs, threshold=threshold, window=window):
                found = cp.regression(self.changes(*points), runs, threshold, window)
                self.assertEqual(None if found is None else found.after, expected)

    def test_checked_after_every_run_a_large_step_alarms_once_three_runs_show_it(self) -> None:
        values = wiggle(steps((30, 1000.0), (15, 900.0)))
        alarms = [n for n in range(1, 46) if cp.regression(cp.detect(values[:n]), n, 5.0, 10)]
        # Runs 30.. are slower: the newest of them are left out until three
        # agree, and three make the step plain; the change point stays in
        # the window while run 30 is one of the last 10 runs.
        self.assertEqual(alarms, list(range(33, 41)))


class BadInput(unittest.TestCase):
    def test_bad_values_and_weights_are_refused(self) -> None:
        good: List[object] = [1.0] * 12
        cases: List[Tuple[List[object], Optional[Sequence[object]]]] = [
            ([math.nan] + good, None), ([math.inf] + good, None), ([0.0] + good, None),
            ([-1.0] + good, None), (["1.0"] + good, None), ([True] + good, None),
            ([None] + good, None), ([[1.0]] + good, None), (good, [1.0] * 11),
            (good, [1.5] + [1.0] * 11), (good, [-0.5] + [1.0] * 11), (good, [math.nan] + [1.0] * 11),
            (good, ["1"] + [1.0] * 11),
        ]
        for values, weights in cases:
            with self.subTest(values=values[:1], weights=None if weights is None else weights[:1]):
                with self.assertRaises(ValueError):
                    cp.detect(values, weights)  # type: ignore[arg-type]

    def test_bad_parameters_are_refused(self) -> None:
        cases: List[Dict[str, float]] = [{"alpha": 0.0}, {"alpha": 1.0}, {"alpha": math.nan}, {"min_runs": 1},
                                         {"outlier_limit": 0.0}, {"outlier_limit": math.nan}, {"min_step": -0.01},
                                         {"min_step": 1.0}, {"min_step": math.nan}]
        for kwargs in cases:
            with self.subTest(**kwargs):
                with self.assertRaises(ValueError):
                    cp.detect([1.0] * 20, **kwargs)  # type: ignore[arg-type]

    def test_integers_and_numpy_numbers_are_values(self) -> None:
        levels = [100] * 10 + [120] * 10
        plain = cp.detect(levels)
        self.assertEqual(where(plain), [(9, 10, "faster")])
        self.assertEqual(where(cp.detect(np.array(levels, dtype=np.float32))), where(plain))  # type: ignore[arg-type]


series = st.lists(st.floats(min_value=1.0, max_value=1e6, allow_nan=False, allow_infinity=False),
                  min_size=0, max_size=80)


class Properties(unittest.TestCase):
    @SETTINGS
    @given(st.integers(min_value=0, max_value=300), st.floats(min_value=1e-200, max_value=1e200))
    def test_constant_is_no_change(self, length: int, value: float) -> None:
        self.assertEqual(cp.detect([value] * length), cp.Changes((), (), 0.0))

    @SETTINGS
    @given(series, st.floats(min_value=1e-3, max_value=1e3))
    def test_scaling_changes_no_change_point_nor_ratio(self, values: List[float], c: float) -> None:
        a = cp.detect(values)
        b = cp.detect([v * c for v in values])
        self.assertEqual(where(a), where(b))
        self.assertEqual(a.left_out, b.left_out)
        for p, q in zip(a.points, b.points):
            self.assertAlmostEqual(p.ratio, q.ratio, delta=1e-9 * p.ratio)
            self.assertAlmostEqual(p.low, q.low, delta=1e-9 * p.ratio)
            self.assertAlmostEqual(p.high, q.high, delta=1e-9 * p.ratio)

    @SETTINGS
    @given(st.integers(min_value=0, max_value=2**32 - 1), st.integers(min_value=50, max_value=300),
           st.sampled_from([0.002, 0.01, 0.03]), st.sampled_from(["normal", "two clusters", "slow runs"]),
           st.booleans(), st.floats(min_value=1e-3, max_value=1e3))
    def test_a_constant_rate_with_noise_is_judged_alike_at_any_scale(
            self, seed: int, length: int, cv: float, kind: str, disturbed: bool, c: float) -> None:
        # Noise as real runs show it: normal; two clusters 7 CVs apart (as
        # LU's rates); or normal with 5 % of the runs 10 to 30 % slow. A
        # quarter of the runs at weight 1/4 when disturbed.
        rng = np.random.RandomState(seed)
        e = rng.standard_normal(length)
        if kind == "two clusters":
            e = 0.3 * e + np.where(rng.random_sample(length) < 0.5, -3.5, 3.5)
        values = 1000.0 * (1.0 + cv * e)
        if kind == "slow runs":
            values *= np.where(rng.random_sample(length) < 0.05, 1.0 - rng.uniform(0.1, 0.3, length), 1.0)
        weights = list(np.where(rng.random_sample(length) < 0.25, 0.25, 1.0)) if disturbed else None
        a = cp.detect(list(values), weights)
        b = cp.detect(list(values * c), weights)
        self.assertEqual(where(a), where(b))
        self.assertEqual(a.left_out, b.left_out)
        self.assertAlmostEqual(a.noise, b.noise, delta=1e-9 * a.noise)
        for p, q in zip(a.points, b.points):
            self.assertAlmostEqual(p.ratio, q.ratio, delta=1e-9 * p.ratio)
            self.assertAlmostEqual(p.significance, q.significance, delta=1e-6 * p.significance + 1e-300)

    @SETTINGS
    @given(st.lists(st.tuples(st.integers(min_value=1, max_value=40), st.floats(min_value=0.95, max_value=1.05)),
                    min_size=1, max_size=5),
           st.sampled_from([0.0005, 0.002, 0.01]), st.integers(min_value=0, max_value=2**32 - 1))
    def test_no_change_is_smaller_than_the_floor(self, parts: List[Tuple[int, float]], cv: float,
                                                 seed: int) -> None:
        values = noisy(steps(*[(count, 1000.0 * level) for count, level in parts]), cv, seed)
        for p in cp.detect(values).points:
            self.assertGreaterEqual(abs(math.log(p.ratio)), math.log1p(cp.MIN_STEP) * (1.0 - 1e-12))

    @SETTINGS
    @given(series, st.floats(min_value=1e-3, max_value=1.0))
    def test_scaling_every_weight_changes_nothing(self, values: List[float], c: float) -> None:
        a = cp.detect(values)
        b = cp.detect(values, [c] * len(values))
        self.assertEqual(where(a), where(b))
        for p, q in zip(a.points, b.points):
            self.assertAlmostEqual(p.ratio, q.ratio, delta=1e-9 * p.ratio)
            self.assertAlmostEqual(p.significance, q.significance,
                                   delta=1e-6 * p.significance + 1e-300)

    @SETTINGS
    @given(st.integers(min_value=cp.MIN_RUNS, max_value=40), st.integers(min_value=cp.MIN_RUNS, max_value=40),
           st.sampled_from([0.5, 0.8, 0.95, 1.05, 1.25, 2.0]), st.floats(min_value=1.0, max_value=1e4))
    def test_reversing_flips_the_direction(self, before: int, after: int, ratio: float, level: float) -> None:
        values = wiggle(steps((before, level), (after, level * ratio)))
        n = len(values)
        forward = cp.detect(values)
        backward = cp.detect(values[::-1])
        self.assertEqual(len(forward.points), 1)
        self.assertEqual(len(backward.points), 1)
        p, q = forward.points[0], backward.points[0]
        self.assertEqual((q.before, q.after), (n - 1 - p.after, n - 1 - p.before))
        self.assertEqual({p.direction, q.direction}, {"slower", "faster"})
        self.assertAlmostEqual(q.ratio, 1.0 / p.ratio, delta=1e-9)
        self.assertAlmostEqual(q.low, 1.0 / p.high, delta=1e-9)

    @SETTINGS
    @given(series)
    def test_change_points_are_ordered_and_segments_full(self, values: List[float]) -> None:
        found = cp.detect(values)
        kept = [i for i in range(len(values)) if i not in found.left_out]
        afters = [p.after for p in found.points]
        self.assertEqual(afters, sorted(set(afters)))
        for p in found.points:
            self.assertIn(p.after, kept)
            self.assertEqual(kept[kept.index(p.after) - 1], p.before)
            self.assertGreaterEqual(min(p.runs_before, p.runs_after), cp.LEVEL_RUNS)
            self.assertLessEqual(p.low, p.ratio)
            self.assertLessEqual(p.ratio, p.high)
            if p.ratio != 1.0:
                self.assertEqual(p.direction, "slower" if p.ratio < 1.0 else "faster")

    @SETTINGS
    @given(st.integers(min_value=10, max_value=40), st.integers(min_value=1, max_value=20),
           st.sampled_from([0.8, 0.9, 1.1, 1.3]))
    def test_a_clear_step_is_found_where_it_is_once_runs_show_it(self, before: int, after: int, ratio: float) -> None:
        values = wiggle(steps((before, 1000.0), (after, 1000.0 * ratio)))
        found = cp.detect(values)
        if after < cp.LEVEL_RUNS:
            self.assertEqual(found.points, ())
            self.assertEqual(found.left_out, tuple(range(before, before + after)))
        elif after < cp.MIN_RUNS and not found.points:
            pass    # three or four runs may not be enough yet
        else:
            self.assertEqual([(p.before, p.after) for p in found.points], [(before - 1, before)])


if __name__ == "__main__":
    unittest.main()
