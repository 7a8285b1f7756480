"""Change points in a history of runs: where a series of per-run rates steps
to another level, by how much, and how sure that is.

The series is one value per run, in run order (a run's median rate, say),
with an optional weight per run: 0 leaves a run out (a wrong run), a
weight w between 0 and 1 counts the run as w of a full one in the means, 1
is a full run; only the ratios of the weights count. A weight says how much
a run may count, not how noisy it is: the variance of a weighted mean of
runs of weights w_i is taken as the larger of sum(w_i^2) / sum(w_i)^2 (every
run as noisy as the others) and 1 / sum(w_i) (a run's variance 1/w_i times a
full run's), the weights scaled to a mean of 1 over the kept runs, times the
noise. Either model alone can make a side surer than its runs allow: the
first a side of light runs, the second a side of full runs among light ones
(counted as more than one run each). Rates are compared as ratios, so the series is read as the
logarithms of its values: a change of level is a ratio, scaling every value
by one factor changes nothing, and the noise is the coefficient of
variation.

Method, in three steps:

1. Runs that stand alone are left out. Two runs agree when their log values
   differ by at most OUTLIER_LIMIT times the noise of a difference of two
   runs (the median absolute difference of successive runs over 0.6745,
   which steps and outliers hardly move); a run is kept when at least two of
   the runs within NEIGHBOURS of it agree with it. A level that lasts
   LEVEL_RUNS runs or more keeps its runs, so steps survive; a run slowed
   alone or in a pair (a pause, another job on a shared machine) does not.
   The newest runs of a new level are left out until three agree.

2. The kept runs are taken one at a time, as they came. Each time, every
   split of the runs since the last change point that leaves at least
   LEVEL_RUNS runs on each side is scored by Student's t of the weighted
   means of its two sides (the noise pooled from the deviations within
   them), and there is a change when the two-sided p-value of a split is
   below its level (ALPHA when both sides hold MIN_RUNS runs or more,
   STRICTER times less for each run the shorter side lacks, and for a
   segment of more than SPAN runs, (SPAN / runs)^2 times less) and its two
   sides' means and weighted medians both differ by at least MIN_STEP of
   the rate (the medians give a change its size). A small step
   thus needs MIN_RUNS runs to be told from the noise, and a large one is
   plain with LEVEL_RUNS. The change is placed at the best split (largest
   |t|) with LEVEL_RUNS runs on each side; when that is the newest split
   possible, the place waits for the next runs. The search goes on from
   the change point. The change points of a series are thus those that checking it
   after every run would have found.

3. Each change point then moves to the best split between its neighbours,
   now that the runs after it are known. One whose segments' medians then
   differ by less than MIN_STEP is dropped, the smallest first, and its two
   segments are one: no change smaller than MIN_STEP is reported.

ALPHA is the level of each test, not of a history: a history of 50 runs is
tested about 45 times with up to 44 splits each, and ALPHA is set so that
false alarms stay below 1 in 100 such histories; MIN_RUNS and STRICTER are
set for the most steps found within 10 runs at that rate
(bench/history_power.py measures it, and docs/history.md gives the table).
A longer segment is tested at more ends with more splits each: at one level
its chance of a false change grows with its length (about as the length,
once each new run adds about as much chance as the last). Spent as
(SPAN / runs)^2, the level's sum over the ends beyond SPAN is bounded, so a
segment of any length holds a false change about as often as one of SPAN
runs; a step after a long segment is still found within a few runs, its
long earlier side making up for the stricter level.

Each change point's size is the ratio of the weighted medians of the kept
runs of its two segments (after/before), with an interval from the Student t
quantile times the standard error of a difference of medians under normal
noise, sqrt(pi/2) times that of the means; its significance is the two-sided
p-value of Student's t of its split between its neighbours, with all the
runs (it was below ALPHA when the change was found, with the runs up to
then, and may be larger now).

The cost of step 2 is one t statistic for each pair of an end and a split in
a segment: about s^2/2 for a segment of s runs (2 million for 2000 runs
without a change point, about a tenth of a second).
"""
from dataclasses import dataclass
import math
from typing import List, Optional, Sequence, Tuple

import numpy as np
from numpy.typing import NDArray
from scipy import special

# The level of each test (see above).
ALPHA = 2.2e-4
# A split with fewer than MIN_RUNS kept runs on a side is tested at a level
# STRICTER times lower for each run it lacks, down to LEVEL_RUNS runs, the
# fewest of a segment.
MIN_RUNS = 7
STRICTER = 5.0
LEVEL_RUNS = 3
# The smallest change that counts, as a fraction of the rate: a split whose
# two sides' means or medians differ by less is no change however sure it
# is. Rates
# that hardly vary within a stretch of runs (0.1 to 0.2 % on a quiet
# machine) still drift by half a percent from one stretch to the next as the
# load of a shared machine changes, which a test of the noise within the
# stretches takes for a change.
MIN_STEP = 0.01
# The length of series the levels were set for; a longer segment's tests
# are at a level (SPAN / runs)^2 times lower (spent).
SPAN = 50
# How many ends the streaming search tests at once.
BLOCK = 32
# How far apart, in units of the noise of a difference, two runs agree.
OUTLIER_LIMIT = 3.0
# How many runs on each side of a run the outlier rule looks at.
NEIGHBOURS = 3
# The level of the ratio's interval.
CONFIDENCE = 0.95
# Differences of log values below this are taken as no noise: a series
# repeating one value exactly has no change, and one whose every difference
# is a rounding error of the logarithm is treated as constant.
NOISE_FLOOR = 1e-9

Vector = NDArray[np.float64]


@dataclass(frozen=True)
class ChangePoint:
    """A step of level between two runs of the series.

    before and after are the indexes (into the series given) of the last
    kept run of the earlier segment and the first kept run of the later one;
    runs between them were left out. ratio is the weighted median of the
    later segment's values over that of the earlier one, low and high its
    interval at CONFIDENCE; direction is "slower" when ratio < 1 (the values
    being rates), "faster" when ratio > 1, and for a ratio of exactly 1 the
    sign of the difference of the means; significance is the p-value of the
    split (see the module's text); runs_before and runs_after count the kept
    runs of the two segments."""
    before: int
    after: int
    ratio: float
    low: float
    high: float
    direction: str
    significance: float
    runs_before: int
    runs_after: int


@dataclass(frozen=True)
class Changes:
    """What detect finds in a series: its change points in order, the
    indexes of the runs left out (weight 0 or outliers), and the noise, the
    pooled standard deviation of the kept log values within their segments
    (about the coefficient of variation of a normal run)."""
    points: Tuple[ChangePoint, ...]
    left_out: Tuple[int, ...]
    noise: float


def detect(values: Sequence[float], weights: Optional[Sequence[float]] = None, *,
           alpha: float = ALPHA, min_runs: int = MIN_RUNS,
           outlier_limit: float = OUTLIER_LIMIT, min_step: float = MIN_STEP) -> Changes:
    """The change points of VALUES, one value per run in order.

    WEIGHTS, when given, has one weight per value, a number in [0, 1]; a run
    of weight 0 is left out and its value is not read. Every other value
    must be a finite number above 0 (an int or a float, not a bool or a
    string). Raises ValueError for anything else, or for alpha outside
    (0, 1), min_runs below 2, outlier_limit not above 0 or min_step
    outside [0, 1) (the parameters are those of the module's text)."""
    y, w = _checked(values, weights)
    if not 0.0 < alpha < 1.0:
        raise ValueError("alpha must lie between 0 and 1")
    if min_runs < 2:
        raise ValueError("a split needs at least 2 runs on each side")
    if not outlier_limit > 0.0:
        raise ValueError("the outlier limit must be above 0")
    if not 0.0 <= min_step < 1.0:
        raise ValueError("the smallest step must lie in [0, 1)")
    kept = np.flatnonzero(w > 0.0)
    kept = kept[~outliers(y[kept], outlier_limit)]
    left_out = tuple(int(i) for i in np.setdiff1d(np.arange(len(y)), kept))
    ky, kw = y[kept], w[kept]
    if len(kw):
        kw = kw / float(np.mean(kw))     # only the weights' ratios count
    sums = Sums(ky, kw)
    level = min(LEVEL_RUNS, min_runs)
    step = math.log1p(min_step)
    cuts = _floored(ky, kw, _relocate(sums, _stream(sums, ky, kw, alpha, min_runs, level, step),
                                      len(ky), level), step)
    points: List[ChangePoint] = []
    bounds = [0] + cuts + [len(ky)]
    for j, cut in enumerate(cuts):
        lo, hi = bounds[j], bounds[j + 2]
        t = float(sums.t(lo, np.array([cut]), np.array([hi]))[0])
        points.append(_describe(ky, kw, lo, cut, hi, t, kept))
    return Changes(tuple(points), left_out, _noise(ky, kw, bounds))


def regression(changes: Changes, runs: int, threshold: float, window: int) -> Optional[ChangePoint]:
    """The newest change point of CHANGES when it is a regression: a
    slowdown of more than THRESHOLD percent (1 - ratio > threshold / 100)
    whose first run after it is one of the last WINDOW of the RUNS runs of
    the series (after >= runs - window); else None."""
    if not changes.points:
        return None
    newest = changes.points[-1]
    if newest.after >= runs - window and newest.direction == "slower" \
            and (1.0 - newest.ratio) * 100.0 > threshold:
        return newest
    return None


def outliers(y: Vector, limit: float = OUTLIER_LIMIT) -> NDArray[np.bool_]:
    """Which of the log values Y (in run order) stand alone: fewer than two
    of the runs within NEIGHBOURS of each agree with it, two runs agreeing
    when their values differ by at most LIMIT times difference_noise(Y).
    Fewer than three values stand together."""
    n = len(y)
    if n < 3:
        return np.zeros(n, dtype=bool)
    near = limit * difference_noise(y)
    pad = np.full(NEIGHBOURS, np.inf)
    padded = np.concatenate([pad, y, pad])
    agree = np.zeros(n, dtype=np.int64)
    for shift in range(1, NEIGHBOURS + 1):
        for other in (padded[NEIGHBOURS - shift:NEIGHBOURS - shift + n],
                      padded[NEIGHBOURS + shift:NEIGHBOURS + shift + n]):
            agree += np.abs(y - other) <= near
    flagged: NDArray[np.bool_] = agree < 2
    return flagged


def difference_noise(y: Vector) -> float:
    """The standard deviation of the difference of two runs' log values Y,
    which steps and outliers hardly move: the median absolute difference of
    successive values over 0.6745 (the normal's quartile), at least
    NOISE_FLOOR."""
    if len(y) < 2:
        return NOISE_FLOOR
    return max(float(np.median(np.abs(np.diff(y)))) / 0.6744897501960817, NOISE_FLOOR)


def weighted_median(y: Vector, w: Vector) -> float:
    """The weighted median of Y: the mean of the lowest value whose
    cumulated weight reaches half the total and the lowest that passes it
    (the usual median when the weights are equal)."""
    order = np.argsort(y, kind="stable")
    ys, cum = y[order], np.cumsum(w[order])
    half = cum[-1] / 2.0
    low = int(np.searchsorted(cum, half, side="left"))
    high = int(np.searchsorted(cum, half, side="right"))
    return float(ys[low] + ys[min(high, len(ys) - 1)]) / 2.0


class Sums:
    """Cumulative sums of the weights, the weighted values and the weighted
    squares of a series of log values, centred on their median so that the
    squares lose no digits; element k sums the first k values."""

    def __init__(self, y: Vector, w: Vector) -> None:
        centred = y - (float(np.median(y)) if len(y) else 0.0)
        self.w = np.concatenate([[0.0], np.cumsum(w)])
        self.w2 = np.concatenate([[0.0], np.cumsum(w * w)])
        self.s = np.concatenate([[0.0], np.cumsum(w * centred)])
        self.q = np.concatenate([[0.0], np.cumsum(w * centred * centred)])

    def diff(self, lo: int, i: NDArray[np.intp], hi: NDArray[np.intp]) -> Vector:
        """The weighted mean of [i, hi) minus that of [lo, i), for arrays of
        splits i and ends hi."""
        wl, sl = self.w[i] - self.w[lo], self.s[i] - self.s[lo]
        wr, sr = self.w[hi] - self.w[i], self.s[hi] - self.s[i]
        result: Vector = sr / wr - sl / wl
        return result

    def t(self, lo: int, i: NDArray[np.intp], hi: NDArray[np.intp]) -> Vector:
        """Student's t of the split before value i of the stretch [lo, hi),
        for arrays of splits i and ends hi (lo + 2 <= i + 1 <= hi - 1): the
        weighted mean of [i, hi) minus that of [lo, i), over its standard
        error with the noise pooled from the deviations within both."""
        wl, sl, ql = self.w[i] - self.w[lo], self.s[i] - self.s[lo], self.q[i] - self.q[lo]
        wr, sr, qr = self.w[hi] - self.w[i], self.s[hi] - self.s[i], self.q[hi] - self.q[i]
        sse = np.maximum(ql - sl * sl / wl, 0.0) + np.maximum(qr - sr * sr / wr, 0.0)
        noise = np.maximum(np.sqrt(sse / (hi - lo - 2)), NOISE_FLOOR)
        diff = sr / wr - sl / wl
        diff = np.where(np.abs(diff) < NOISE_FLOOR, 0.0, diff)
        vl = np.maximum((self.w2[i] - self.w2[lo]) / (wl * wl), 1.0 / wl)
        vr = np.maximum((self.w2[hi] - self.w2[i]) / (wr * wr), 1.0 / wr)
        result: Vector = diff / (noise * np.sqrt(vl + vr))
        return result


def p_value(t: float, df: int) -> float:
    """The two-sided p-value of Student's t with df degrees of freedom."""
    return float(2.0 * special.stdtr(df, -abs(t)))


def _checked(values: Sequence[float], weights: Optional[Sequence[float]]) -> Tuple[Vector, Vector]:
    """The log values and the weights of a series, checked as detect says;
    a left-out run's log value is 0."""
    if weights is None:
        weights = [1.0] * len(values)
    if len(weights) != len(values):
        raise ValueError("there must be one weight for each value")
    w = np.zeros(len(values))
    y = np.zeros(len(values))
    for i, (value, weight) in enumerate(zip(values, weights)):
        if not _real(weight) or not 0.0 <= weight <= 1.0:
            raise ValueError(f"weight {i} is not a number in [0, 1]")
        w[i] = weight
        if weight > 0.0:
            if not _real(value) or not math.isfinite(value) or not value > 0.0:
                raise ValueError(f"value {i} is not a finite number above 0")
            y[i] = math.log(value)
    return y, w


def _real(x: object) -> bool:
    return isinstance(x, (int, float, np.integer, np.floating)) and not isinstance(x, (bool, np.bool_))


def _best(sums: Sums, lo: int, hi: int, min_runs: int) -> Tuple[int, float]:
    """The split of the stretch [lo, hi) of largest |t| (the index of the
    first value after it) and its p-value."""
    i = np.arange(lo + min_runs, hi - min_runs + 1)
    t = sums.t(lo, i, np.full(len(i), hi))
    k = int(np.argmax(np.abs(t)))
    return int(i[k]), p_value(float(t[k]), hi - lo - 2)


def _stream(sums: Sums, y: Vector, w: Vector, alpha: float, min_runs: int, level: int,
            step: float) -> List[int]:
    """The change points found by adding the COUNT values one at a time,
    as step 2 of the module's text says, no change smaller than STEP (a
    difference of log values); ends are taken BLOCK at a time, as a grid of
    ends by splits."""
    count = len(y)
    cuts: List[int] = []
    lo, first = 0, 2 * level
    while first <= count:
        ends = np.arange(first, min(count, first + BLOCK - 1) + 1)
        splits = np.arange(lo + level, int(ends[-1]) - level + 1)
        hi, i = np.meshgrid(ends, splits, indexing="ij")
        valid = i <= hi - level
        t = np.abs(sums.t(lo, np.where(valid, i, lo + level), hi))
        critical = _critical(ends - lo, alpha, min_runs, level)
        side = np.clip(np.minimum(i - lo, hi - i), level, min_runs) - level
        passes = valid & (t > np.take_along_axis(critical, side, axis=1))
        if step > 0.0:
            passes &= np.abs(sums.diff(lo, np.where(valid, i, lo + level), hi)) >= step
        # The first end with a passing split whose sides' medians differ
        # by STEP too.
        end = next((int(ends[k]) for k in np.flatnonzero(passes.any(axis=1))
                    if any(abs(_median_step(y, w, lo, int(cut), int(ends[k]))) >= step
                           for cut in splits[passes[k]])), 0)
        if not end:
            first = int(ends[-1]) + 1
            continue
        cut = _best(sums, lo, end, level)[0]
        # A change found with fewer than LEVEL_RUNS runs after its place
        # waits for them (or for the series to end) to be placed.
        while cut == end - level and end < count:
            end += 1
            cut = _best(sums, lo, end, level)[0]
        cuts.append(cut)
        lo, first = cut, max(end, cut + 2 * level)
    return cuts


def spent(runs: NDArray[np.intp]) -> Vector:
    """The share of the level of a test left to a segment of RUNS runs: 1
    up to SPAN runs, (SPAN / runs)^2 beyond."""
    result: Vector = np.minimum(1.0, (SPAN / np.maximum(runs, 1).astype(np.float64)) ** 2)
    return result


def _critical(runs: NDArray[np.intp], alpha: float, min_runs: int, level: int) -> Vector:
    """The critical |t| of a split of a segment of each of RUNS runs (a
    row each) for each length of its shorter side, LEVEL .. MIN_RUNS (a
    column each): the level ALPHA spent over the segment's length, STRICTER
    times lower for each run the side lacks of MIN_RUNS."""
    sides = np.arange(level, min_runs + 1).astype(np.float64)
    levels = (alpha * spent(runs))[:, None] * STRICTER ** (sides - min_runs)[None, :]
    result: Vector = special.stdtrit((runs - 2).astype(np.float64)[:, None], 1.0 - levels / 2.0)
    return result


def _median_step(y: Vector, w: Vector, lo: int, cut: int, hi: int) -> float:
    """The weighted median of Y over [cut, hi) less that over [lo, cut)."""
    return weighted_median(y[cut:hi], w[cut:hi]) - weighted_median(y[lo:cut], w[lo:cut])


def _floored(y: Vector, w: Vector, cuts: List[int], step: float) -> List[int]:
    """CUTS less those whose segments' medians differ by less than STEP,
    the smallest such difference dropped first and its segments merged."""
    cuts = list(cuts)
    while cuts:
        bounds = [0] + cuts + [len(y)]
        sizes = [abs(_median_step(y, w, bounds[j], cut, bounds[j + 2])) for j, cut in enumerate(cuts)]
        j = int(np.argmin(sizes))
        if sizes[j] >= step:
            break
        del cuts[j]
    return cuts


def _relocate(sums: Sums, cuts: List[int], count: int, level: int) -> List[int]:
    """CUTS, each moved to the best split between its neighbours, the
    earlier one already moved."""
    moved = list(cuts)
    for j in range(len(moved)):
        lo = moved[j - 1] if j > 0 else 0
        hi = moved[j + 1] if j + 1 < len(moved) else count
        moved[j] = _best(sums, lo, hi, level)[0]
    return moved


def _describe(y: Vector, w: Vector, lo: int, cut: int, hi: int, t: float,
              kept: NDArray[np.intp]) -> ChangePoint:
    """The change point at CUT of the stretch [lo, hi) of the kept runs,
    whose split has Student's t T; KEPT maps kept runs to the series."""
    yl, wl, yr, wr = y[lo:cut], w[lo:cut], y[cut:hi], w[cut:hi]
    d = weighted_median(yr, wr) - weighted_median(yl, wl)
    if abs(d) < NOISE_FLOOR:
        d = 0.0
    sse = _sse(yl, wl) + _sse(yr, wr)
    df = hi - lo - 2
    noise = max(math.sqrt(sse / df), NOISE_FLOOR)
    se = math.sqrt(math.pi / 2.0) * noise * math.sqrt(_spread(wl) + _spread(wr))
    q = float(special.stdtrit(df, 0.5 + CONFIDENCE / 2.0))
    return ChangePoint(before=int(kept[cut - 1]), after=int(kept[cut]), ratio=math.exp(d),
                       low=math.exp(d - q * se), high=math.exp(d + q * se),
                       direction="slower" if d < 0.0 or (d == 0.0 and t < 0.0) else "faster",
                       significance=p_value(t, df),
                       runs_before=cut - lo, runs_after=hi - cut)


def _spread(w: Vector) -> float:
    """The variance of the weighted mean of runs of weights W, in units of
    the noise's (see the module's text): sum(w^2) / sum(w)^2 or 1 / sum(w),
    the larger."""
    total = float(np.sum(w))
    return max(float(np.sum(w * w)) / (total * total), 1.0 / total)


def _sse(y: Vector, w: Vector) -> float:
    mean = float(np.sum(w * y) / np.sum(w))
    return float(np.sum(w * (y - mean) ** 2))


def _noise(y: Vector, w: Vector, bounds: List[int]) -> float:
    """The pooled standard deviation of Y within the segments between BOUNDS."""
    sse = sum(_sse(y[a:b], w[a:b]) for a, b in zip(bounds, bounds[1:]) if b > a)
    df = len(y) - (len(bounds) - 1)
    noise = math.sqrt(sse / df) if df > 0 else 0.0
    return noise if noise >= NOISE_FLOOR else 0.0
