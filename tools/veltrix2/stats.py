"""Two sets of samples of one rate, A the base and B the candidate, judged.

The test: with fewer than MIN_SAMPLES samples on a side the verdict is
unsure; otherwise a two-sided Mann-Whitney U test decides whether the two
differ, and the direction of its statistic says faster or slower; a
difference it does not find is no change. Its p value is exact (the
distribution of U counted by its generating function, in integers) when
no value occurs twice and the product of the sizes is at most
EXACT_MAX_PRODUCT; otherwise it is the normal approximation with
continuity and tie correction. Either costs a bounded time: the counting
at most EXACT_MAX_PRODUCT * min(n, m) integer additions, the approximation
a sort.

The rows of one comparison (each kernel and the composite) are one family
of tests: their p values are adjusted by Holm's step-down method and a row
is faster or slower when its adjusted p value is below ALPHA. A row not found to
differ whose sizes cannot give a p value below ALPHA over the number of
rows tested (the level of the family's first step), even for the most
extreme samples, is unsure, not no change.

The ratio is B's median over A's, with a CONFIDENCE percentile bootstrap
interval of RESAMPLES resamples a side. A resample's median is drawn from
the order statistics of the sorted samples: the k-th smallest of n draws
with replacement is the sample at the place that the k-th smallest of n
uniform numbers (a Beta(k, n - k + 1) number) falls on, so a resample costs
the same at any size and the resamples are many enough for the lumpy
distribution of a few samples' median. Fewer than MIN_SAMPLES samples on a
side give no interval. A fixed SEED: the same samples give the same
interval. Each call has its own generator and shares nothing. Only
rank-based and median-based figures: scaling both sides by one factor
changes no verdict.
"""
import importlib
import math
import statistics
from typing import Any, NamedTuple, Optional, Sequence

from .frame import Failure

ALPHA = 0.05
MIN_SAMPLES = 4
CONFIDENCE = 0.95
RESAMPLES = 50000
SEED = 20261221
# The largest product of the two sizes whose p value is counted exactly.
EXACT_MAX_PRODUCT = 2500
# The heading of the interval's column, from its confidence: "95% interval".
INTERVAL_HEADING = f"{CONFIDENCE * 100:g}% interval"

Interval = tuple[float, float]


def require_scipy() -> None:
    """Failure unless NumPy and SciPy, which the verdicts need, are installed."""
    try:
        importlib.import_module("numpy")
        importlib.import_module("scipy.stats")
    except ImportError:
        raise Failure("python3-scipy is not installed (Debian: apt-get install python3-scipy)")


class Test(NamedTuple):
    """A Mann-Whitney U test of B against A: U counts the pairs in which B's
    sample is the larger (a tie a half); the method is "exact" or
    "normal"."""
    u: float
    p: float
    method: str


def method_of(a: Sequence[float], b: Sequence[float]) -> str:
    """The method the test of samples A and B uses: exact or normal."""
    tied = len(set(a) | set(b)) < len(a) + len(b)
    return "exact" if not tied and len(a) * len(b) <= EXACT_MAX_PRODUCT else "normal"


def u_counts(n: int, m: int) -> list[int]:
    """The number of orders of N A's and M B's (of the C(N+M, N)) with each
    U from 0 to N*M: the coefficients of the product over i = 1..M of
    (1 - q^(N+i)) / (1 - q^i)."""
    top = n * m
    counts = [1] + [0] * top
    for i in range(1, min(n, m) + 1):
        step = max(n, m) + i
        for u in range(top, step - 1, -1):  # times (1 - q^step)
            counts[u] -= counts[u - step]
        for u in range(i, top + 1):  # over (1 - q^i)
            counts[u] += counts[u - i]
    return counts


def mann_whitney(a: Sequence[float], b: Sequence[float]) -> Test:
    """The two-sided Mann-Whitney U test of B against A (neither empty)."""
    import numpy as np
    n, m = len(a), len(b)
    sa = np.sort(np.asarray(a, dtype=float))
    bb = np.asarray(b, dtype=float)
    below = np.searchsorted(sa, bb, side="left")
    above = np.searchsorted(sa, bb, side="right")
    u = float(np.sum(below) + np.sum(above - below) / 2)
    if method_of(a, b) == "exact":
        counts = u_counts(n, m)
        whole = math.comb(n + m, n)
        k = int(u)
        low, high = sum(counts[:k + 1]), sum(counts[k:])
        return Test(u, min(1.0, 2 * min(low, high) / whole), "exact")
    _, ties = np.unique(np.concatenate([sa, bb]), return_counts=True)
    total = n + m
    variance = n * m / 12 * ((total + 1) - float(np.sum(ties ** 3 - ties)) / (total * (total - 1)))
    if variance <= 0:
        return Test(u, 1.0, "normal")
    z = (abs(u - n * m / 2) - 0.5) / math.sqrt(variance)
    return Test(u, min(1.0, math.erfc(z / math.sqrt(2))), "normal")


def smallest_p(n: int, m: int) -> float:
    """The smallest two-sided p value samples of sizes N and M can give:
    every B above every A, counted exactly or approximated as the test
    would."""
    if n * m <= EXACT_MAX_PRODUCT:
        return min(1.0, 2 / math.comb(n + m, n))
    z = (n * m / 2 - 0.5) / math.sqrt(n * m * (n + m + 1) / 12)
    return math.erfc(z / math.sqrt(2))


def direction(test: Test, n: int, m: int) -> str:
    """faster when B's samples tend higher, else slower."""
    return "faster" if test.u > n * m / 2 else "slower"


def judge(a: Sequence[float], b: Sequence[float]) -> tuple[str, Optional[float]]:
    """(verdict, p value or None) of candidate samples B against base samples A
    alone, at ALPHA: faster, slower, no change or unsure."""
    if len(a) < MIN_SAMPLES or len(b) < MIN_SAMPLES:
        return "unsure", None
    test = mann_whitney(a, b)
    if not test.p < ALPHA:
        return "no change", test.p
    return direction(test, len(a), len(b)), test.p


def holm(ps: Sequence[Optional[float]]) -> list[Optional[float]]:
    """Holm's adjusted p values of the family PS (None: a row not tested,
    left out of the family): the i-th smallest of k is multiplied by
    k - i + 1, capped at 1, and none is below the one before it."""
    tested = sorted((p, i) for i, p in enumerate(ps) if p is not None)
    out: list[Optional[float]] = [None] * len(ps)
    running = 0.0
    for rank, (p, i) in enumerate(tested):
        running = max(running, min(1.0, (len(tested) - rank) * p))
        out[i] = running
    return out


def _resample_medians(samples: Any, rng: Any, count: int) -> Any:
    """COUNT medians of resamples of the sorted SAMPLES, each as though of
    len(SAMPLES) draws with replacement, from the order statistics."""
    import numpy as np
    n = len(samples)
    k = (n + 1) // 2
    first = rng.beta(k, n - k + 1, count)

    def at(u: Any) -> Any:
        return samples[np.minimum((u * n).astype(np.int64), n - 1)]

    if n % 2:
        return at(first)
    # The next order statistic: the smallest of the n - k uniform numbers
    # above the k-th.
    second = first + (1 - first) * rng.beta(1, n - k, count)
    return (at(first) + at(second)) / 2


def ratio_interval(a: Sequence[float], b: Sequence[float]) -> Optional[Interval]:
    """The CONFIDENCE bootstrap interval of median(B) / median(A), or None
    with fewer than MIN_SAMPLES samples a side or a rate of A that is not
    positive."""
    import numpy as np
    if len(a) < MIN_SAMPLES or len(b) < MIN_SAMPLES or min(a) <= 0:
        return None
    rng = np.random.default_rng(SEED)
    ma = _resample_medians(np.sort(np.asarray(a, dtype=float)), rng, RESAMPLES)
    mb = _resample_medians(np.sort(np.asarray(b, dtype=float)), rng, RESAMPLES)
    tail = (1 - CONFIDENCE) / 2
    low, high = np.quantile(mb / ma, [tail, 1 - tail])
    return float(low), float(high)


class KernelComparison(NamedTuple):
    """One row of a comparison: a kernel (or the composite), each side's
    number of samples and median, the ratio of the medians with its
    interval, the test's p value (Holm-adjusted in a family) and the
    verdict."""
    kernel: str
    n_a: int
    n_b: int
    median_a: Optional[float]
    median_b: Optional[float]
    ratio: Optional[float]
    interval: Optional[Interval]
    p: Optional[float]
    verdict: str


def compare_samples(kernel: str, a: Sequence[float], b: Sequence[float]) -> KernelComparison:
    """The row of KERNEL with base samples A and candidate samples B, judged
    alone at ALPHA."""
    ma = statistics.median(a) if a else None
    mb = statistics.median(b) if b else None
    ratio = mb / ma if ma and mb is not None else None
    verdict, p = judge(a, b)
    return KernelComparison(kernel, len(a), len(b), ma, mb, ratio, ratio_interval(a, b), p, verdict)


def compare_family(pairs: Sequence[tuple[str, Sequence[float], Sequence[float]]]) -> list[KernelComparison]:
    """The rows of (kernel, A, B) PAIRS judged as one family: each row's p
    value adjusted by Holm over the rows tested, faster or slower below
    ALPHA; a row not found to differ is unsure where its sizes could not
    give a p value below ALPHA over the number of rows tested, else no
    change."""
    rows = [compare_samples(kernel, a, b) for kernel, a, b in pairs]
    adjusted = holm([r.p for r in rows])
    tested = sum(p is not None for p in adjusted)
    out = []
    for row, p, (_, a, b) in zip(rows, adjusted, pairs):
        verdict = row.verdict
        # An adjusted p value below ALPHA is a raw one below it: the row's
        # own verdict stands.
        if p is not None and not p < ALPHA:
            verdict = "unsure" if smallest_p(len(a), len(b)) >= ALPHA / tested else "no change"
        out.append(row._replace(p=p, verdict=verdict))
    return out
